/*
 * Drives the engine's password and login windows with simulated keys and clicks, then checks the
 * answer and what the session knows. Because a modal call blocks until its window closes, each
 * test queues its input with OnNextModal before making the call. The password tests call the
 * window directly, while the encrypted-table and login tests install the hooks and go through the
 * engine. All of them share the default session, and the fixture resets the hooks and the queued
 * actions afterwards.
 */
#include <QApplication>
#include <QLineEdit>
#include <QStyle>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_password_dialog.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/question_bank.h"
#include "toolkit/ui/ordo_dialogs/ordo_dialogs.h"
#include "toolkit/ui/ordo_dialogs/ordo_password_dialog.h"
#include "toolkit/ui/ordo_dialogs/remote_login_dialog.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

using test::FindControl;

class OrdoDialogsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the components fixture is already in place when
  // the session becomes active.
  OrdoDialogsTest() { ordo::DefaultSession().SetActive(true); }
  ~OrdoDialogsTest() override {
    // The hooks outlive a test object, so they are emptied here; otherwise a later test could open
    // a window it did not ask for.
    ordo::SetPasswordDialogHook({});
    ordo::SetLoginDialogHook({});
    test::ClearModalActions();
  }

  ordo::TOrdoSession& Session() { return ordo::DefaultSession(); }
  bool Knows(const std::string& password) {
    // Expects the bytes as the session holds them, which for a non-ASCII password differ from the
    // UTF-8 that was typed.
    return Session().GetEngineSession()->FindPassword(password);
  }

  ordo::test::TComponentsFixture fixture_;
};

// Shows the window without a modal loop, so the test can check its state between one input and the
// next.
TEST_F(OrdoDialogsTest, PasswordWindowShowsItsControlsAndStartsWithAddRemoveAndOKDisabled) {
  TOrdoPasswordDialog dialog(nullptr, Session());
  test::ShowAndActivate(&dialog);
  EXPECT_EQ(dialog.Caption(), "Enter password");
  EXPECT_EQ(dialog.ClientWidth(), 273);
  EXPECT_EQ(dialog.ClientHeight(), 132);
  EXPECT_EQ(FindControl<TGroupBox>(&dialog, "GroupBox1")->Caption(), "Password");
  const struct {
    const char* Name;
    const char* Caption;
    bool Enabled;
  } buttons[] = {
      {"AddButton", "&Add", false},
      {"RemoveButton", "&Remove", false},
      {"RemoveAllButton", "Re&move all", true},
      {"OKButton", "&OK", false},
      {"CancelButton", "Cancel", true},
  };
  for (const auto& b : buttons) {
    auto* button = FindControl<TButton>(&dialog, b.Name);
    // Stops the test on a missing button, since the checks below dereference the pointer.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), b.Caption) << b.Name;
    EXPECT_EQ(button->isEnabled(), b.Enabled) << b.Name;
    // Every button lies inside the window's client area.
    const QRect inWindow(button->mapTo(&dialog, QPoint(0, 0)), button->size());
    EXPECT_TRUE(dialog.rect().contains(inWindow)) << b.Name;
  }
  EXPECT_TRUE(dialog.OKButton->Default());
  EXPECT_TRUE(dialog.CancelButton->Cancel());
  auto* edit = FindControl<TEdit>(&dialog, "Edit");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // The character drawn is the style's answer, so the style is asked as well as the echo mode.
  EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), '*');
  EXPECT_EQ(QApplication::focusWidget(), edit);

  // The text goes to whichever control has the focus, which is why the edit's focus is checked
  // first.
  test::TypeText("abc");
  EXPECT_TRUE(dialog.AddButton->isEnabled());
  EXPECT_TRUE(dialog.RemoveButton->isEnabled());
  EXPECT_TRUE(dialog.OKButton->isEnabled());
  test::Screenshot("ordo_password_dialog_typed");
  // Three presses empty the edit of "abc". No password has been added yet, so OK must go back to
  // disabled.
  test::PressKey(Qt::Key_Backspace);
  test::PressKey(Qt::Key_Backspace);
  test::PressKey(Qt::Key_Backspace);
  EXPECT_FALSE(dialog.OKButton->isEnabled());
  // Added once, OK stays enabled with an empty edit.
  test::TypeText("uno");
  test::ClickOn(dialog.AddButton);
  EXPECT_EQ(edit->Text(), "");
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_FALSE(dialog.AddButton->isEnabled());
  EXPECT_TRUE(dialog.OKButton->isEnabled());
  EXPECT_TRUE(Knows("uno"));
  // Adding cleared the edit, so the password has to be typed again before Remove can act on it.
  test::TypeText("uno");
  test::ClickOn(dialog.RemoveButton);
  EXPECT_FALSE(Knows("uno"));
  dialog.Hide();
}

TEST_F(OrdoDialogsTest, EnterAddsThePasswordAndAnswersTrue) {
  test::OnNextModal([](QWidget* window) {
    test::Screenshot("ordo_password_dialog_shown");
    EXPECT_EQ(window->windowTitle(), "Enter password");
    test::TypeText("Contraseña");
    test::PressKey(Qt::Key_Return);
  });
  // Blocks until the queued action's Return key has closed the window, so the session can be
  // checked straight after.
  EXPECT_TRUE(ShowOrdoPasswordDialog(Session()));
  // The typed ñ is held as the single byte F1. The literal is split because a hex escape takes in
  // every hex digit after it, and "\xF1a" would swallow the letter a.
  EXPECT_TRUE(
      Knows("Contrase\xF1"
            "a"));
}

// Cancelling changes only the answer: Add puts each password into the session at once, and Esc
// does not take it out again.
TEST_F(OrdoDialogsTest, EscAnswersFalseAndKeepsThePasswordsAddedBefore) {
  test::OnNextModal([](QWidget* window) {
    test::TypeText("primera");
    test::ClickOn(FindControl<TButton>(window, "AddButton"));
    test::TypeText("segunda");
    test::ClickOn(FindControl<TButton>(window, "AddButton"));
    test::PressKey(Qt::Key_Escape);
  });
  EXPECT_FALSE(ShowOrdoPasswordDialog(Session()));
  EXPECT_TRUE(Knows("primera"));
  EXPECT_TRUE(Knows("segunda"));
}

// OK is reached by a click with nothing in the edit, so it is the password added earlier that
// makes the answer true.
TEST_F(OrdoDialogsTest, OKWithAnEmptyEditAfterAddingAnswersTrue) {
  test::OnNextModal([](QWidget* window) {
    test::TypeText("clave");
    test::ClickOn(FindControl<TButton>(window, "AddButton"));
    test::ClickOn(FindControl<TButton>(window, "OKButton"));
  });
  EXPECT_TRUE(ShowOrdoPasswordDialog(Session()));
  EXPECT_TRUE(Knows("clave"));
}

TEST_F(OrdoDialogsTest, APasswordTheTablesCannotHoldKeepsTheWindowOpen) {
  test::RecordingHook hook;
  test::OnNextModal([&](QWidget* window) {
    test::TypeText("Ω");
    test::PressKey(Qt::Key_Return);
    // Lets pending events run first, so that a window about to close would have done so before the
    // visibility check.
    test::ProcessEvents(50);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(hook.Count(), 1);
    // The window is still open and would block the test for good, so it is cancelled here.
    test::PressKey(Qt::Key_Escape);
  });
  EXPECT_FALSE(ShowOrdoPasswordDialog(Session()));
}

TEST_F(OrdoDialogsTest, AnEncryptedTableOpensThroughTheInstalledWindow) {
  ordo::TOrdoDatabase database(nullptr);
  database.SetDatabaseName("Vudidor");
  database.SetDirectory(fixture_.FolderPath());
  ordo::test::TTableLayout layout = ordo::test::TemasLayout();
  layout.Encrypted = true;
  layout.Password = "vom27";
  ordo::test::CreateTableIn(database, "Temas", layout);
  // Empties the session's list, so that opening the table has to ask for the password.
  Session().RemoveAllPasswords();
  InstallOrdoDialogs();

  // A table component asks the session for the password, as the program's
  // tables do.
  const auto open = [&] {
    ordo::TOrdoTable table(nullptr);
    table.SetDatabaseName("Vudidor");
    table.SetTableName("Temas");
    try {
      table.Open();
    } catch (const ordo::EOrdoEngineError& e) {
      return static_cast<int>(e.ErrorCode);
    }
    return 0;
  };
  // First round: Esc makes the hook answer false, and the open fails for lack of rights. Second
  // round: the right password is typed and the same table opens.
  test::OnNextModal([](QWidget*) { test::PressKey(Qt::Key_Escape); });
  EXPECT_EQ(open(), ordo::ORDO_NOTSUFFTABLERIGHTS);
  test::OnNextModal([](QWidget*) {
    test::TypeText("vom27");
    test::PressKey(Qt::Key_Return);
  });
  EXPECT_EQ(open(), 0);
  // Nothing left in the queue shows that both opens really brought up a window.
  EXPECT_EQ(test::PendingModalActions(), 0);
}

TEST_F(OrdoDialogsTest, LoginWindowHandsBackWhatWasTypedOnOKOnly) {
  InstallOrdoDialogs();
  std::string user = "ana";
  std::string password;
  test::OnNextModal([](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), "Remote login");
    EXPECT_EQ(FindControl<TLabel>(window, "UserNameLabel")->Caption(), "User name:");
    EXPECT_EQ(FindControl<TLabel>(window, "PasswordLabel")->Caption(), "Password:");
    EXPECT_EQ(FindControl<TButton>(window, "OKButton")->Caption(), "OK");
    EXPECT_EQ(FindControl<TButton>(window, "CancelButton")->Caption(), "Cancel");
    EXPECT_EQ(FindControl<TEdit>(window, "UserNameEdit")->Text(), "ana");
    // The user is known: the password is asked for.
    EXPECT_EQ(QApplication::focusWidget(), FindControl<TEdit>(window, "PasswordEdit"));
    test::TypeText("secreto");
    test::Screenshot("remote_login_dialog");
    test::PressKey(Qt::Key_Return);
  });
  // Goes through the engine's own entry point, so the installed hook is tested along with the
  // window.
  EXPECT_TRUE(ordo::LoginDialog(user, password));
  EXPECT_EQ(user, "ana");
  EXPECT_EQ(password, "secreto");

  test::OnNextModal([](QWidget*) {
    test::TypeText("otra");
    test::PressKey(Qt::Key_Escape);
  });
  EXPECT_FALSE(ordo::LoginDialog(user, password));
  // The earlier value survives: "otra" was typed but Esc discarded it, so a cancelled login leaves
  // the caller's string alone.
  EXPECT_EQ(password, "secreto");
}

}  // namespace
}  // namespace tk
