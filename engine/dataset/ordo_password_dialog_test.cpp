/*
 * Checks how an encrypted table gets its password: from the session's OnPassword handler, from the
 * dialog hook, or not at all. The fixture creates two encrypted tables and empties the session's
 * password list, and OpenTable then opens a cursor whose password callback asks the session. The
 * later tests drive TPasswordDialogModel directly and check its enable rules and its effect on the
 * engine session's passwords. The hooks are process-wide, so a guard in the fixture empties them
 * after each test.
 */
#include "engine/dataset/ordo_password_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/files/engine_error.h"

namespace ordo {
namespace {

// Restores the hooks a test installed.
struct THookGuard {
  ~THookGuard() {
    SetPasswordDialogHook({});
    SetLoginDialogHook({});
  }
};

class PasswordTest : public ::testing::Test {
 protected:
  // Creates the tables first and drops the passwords last, so that each test starts with a session
  // that cannot open either table.
  PasswordTest() {
    database_.SetDatabaseName("Vudidor");
    database_.SetDirectory(fixture_.FolderPath());
    test::TTableLayout layout = test::SampleTableLayout();
    layout.Encrypted = true;
    layout.Password = "Clave";
    test::CreateTableIn(database_, "Secreta", layout);
    // The stored password of this one is Windows-1252.
    layout.Password =
        "Contrase\xF1"
        "a";
    // The password literal is split because a hex escape takes every hex digit that follows:
    // "\xF1a" would be read as one escape.
    test::CreateTableIn(database_, "Espanola", layout);
    session().RemoveAllPasswords();
  }
  // The cursor works on the directory of database_, so it goes before the members are destroyed.
  ~PasswordTest() override { cursor_.reset(); }

  TOrdoSession& session() { return DefaultSession(); }

  // Opens a cursor on the table with the session's password callback, as a
  // table component opens one; the engine code of a failure, else 0.
  uint16_t OpenTable(const std::string& name) {
    // A second call in the same test replaces the earlier cursor. Only engine errors become a
    // return value; any other exception fails the test.
    cursor_ = std::make_unique<TDataCursor>(*database_.Directory());
    cursor_->SetTableName(name);
    cursor_->SetPasswordEvent([this](TDataCursor&) { return session().GetPassword(); });
    try {
      cursor_->OpenCursor();
    } catch (const EOrdoEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  test::TComponentsFixture fixture_;
  TOrdoDatabase database_{nullptr};
  std::unique_ptr<TDataCursor> cursor_;
  THookGuard hooks_;
};

// The handler finds continueOn false, so it has to ask for another try itself. One call is enough
// once the right password is in the session.
TEST_F(PasswordTest, OnPasswordThatAddsThePasswordOpensTheTable) {
  int calls = 0;
  session().OnPassword = [&](tk::TObject* sender, bool& continueOn) {
    EXPECT_EQ(sender, &session());
    EXPECT_FALSE(continueOn);
    ++calls;
    session().AddPassword("Clave");
    continueOn = true;
  };
  EXPECT_EQ(OpenTable("Secreta"), 0);
  EXPECT_TRUE(cursor_->GetOpen());
  EXPECT_EQ(calls, 1);
}

// Going on without adding a password must not loop: the handler runs once and the open fails.
TEST_F(PasswordTest, OnPasswordThatGoesOnWithoutAddingEndsWithTheRightsError) {
  int calls = 0;
  session().OnPassword = [&](tk::TObject*, bool& continueOn) {
    ++calls;
    continueOn = true;  // says go on, but adds nothing
  };
  EXPECT_EQ(OpenTable("Secreta"), ORDO_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(calls, 1);
}

// Calls 0 and 1 add "mala" and "peor" and go on; call 2 leaves continueOn false, which ends the
// asking. That makes three calls for two wrong passwords.
TEST_F(PasswordTest, WrongPasswordsAskAgainUntilTheUserCancels) {
  std::vector<std::string> typed = {"mala", "peor"};
  int calls = 0;
  session().OnPassword = [&](tk::TObject*, bool& continueOn) {
    if (calls < static_cast<int>(typed.size())) {
      session().AddPassword(typed[static_cast<size_t>(calls)]);
      continueOn = true;
    }
    ++calls;
  };
  EXPECT_EQ(OpenTable("Secreta"), ORDO_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(calls, 3);
}

TEST_F(PasswordTest, WithoutOnPasswordTheDialogHookAnswers) {
  // No hook: the prompt counts as cancelled.
  EXPECT_EQ(OpenTable("Secreta"), ORDO_NOTSUFFTABLERIGHTS);

  int shown = 0;
  // The hook plays the user: it types the password into a model over the session it was given and
  // confirms with OK, which adds the text without a click on Add.
  SetPasswordDialogHook([&](TOrdoSession& asked) {
    EXPECT_EQ(&asked, &session());
    ++shown;
    TPasswordDialogModel model(asked);
    model.EditChange("Clave");
    model.OKButtonClick();
    return true;
  });
  EXPECT_EQ(OpenTable("Secreta"), 0);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(session().GetEngineSession()->FindPassword("Clave"));
}

// Add stores the password in the session at once, so returning false afterwards does not take it
// back.
TEST_F(PasswordTest, ACancelledDialogKeepsThePasswordsAddedBeforeIt) {
  SetPasswordDialogHook([](TOrdoSession& asked) {
    TPasswordDialogModel model(asked);
    model.EditChange("Primera");
    model.AddButtonClick();
    return false;  // Cancel
  });
  EXPECT_EQ(OpenTable("Secreta"), ORDO_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(session().GetEngineSession()->FindPassword("Primera"));
}

// In UTF-8 the "ñ" is two bytes, in Windows-1252 the single byte F1. The table opens only if the
// session converts the password before comparing.
TEST_F(PasswordTest, AUtf8PasswordOpensATableStoredInWindows1252) {
  EXPECT_EQ(OpenTable("Espanola"), ORDO_NOTSUFFTABLERIGHTS);
  session().AddPassword("Contraseña");
  EXPECT_EQ(OpenTable("Espanola"), 0);
  // Omega has no Windows-1252 code, so the password is refused with an exception.
  EXPECT_THROW(session().AddPassword("Ω"), std::exception);
}

TEST_F(PasswordTest, ModelEnablesFollowTheEditAndWhatWasAdded) {
  struct Case {
    bool Added;
    const char* Text;
    bool Add, Remove, OK;
  };
  // The third row is the one that tells OK from Add: the edit is empty, but a password was already
  // added, so only OK is enabled.
  const std::vector<Case> cases = {
      {false, "", false, false, false},
      {false, "x", true, true, true},
      {true, "", false, false, true},
      {true, "x", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Added ? "added " : "none ") + "'" + c.Text + "'");
    TPasswordDialogModel model(session());
    EXPECT_FALSE(model.AddEnabled());
    EXPECT_FALSE(model.OKEnabled());
    EXPECT_TRUE(model.RemoveAllEnabled());
    if (c.Added) {
      // Adding clears the edit, so the case's own text starts from an empty one.
      model.EditChange("previa");
      model.AddButtonClick();
      EXPECT_EQ(model.Text(), "");
    }
    model.EditChange(c.Text);
    EXPECT_EQ(model.AddEnabled(), c.Add);
    EXPECT_EQ(model.RemoveEnabled(), c.Remove);
    EXPECT_EQ(model.OKEnabled(), c.OK);
  }
}

// Follows two passwords through the model: removing "uno" must leave "dos" in place, and Remove
// All then takes "dos" as well.
TEST_F(PasswordTest, ModelHandlersChangeTheSessionsPasswords) {
  TPasswordDialogModel model(session());
  model.EditChange("uno");
  model.AddButtonClick();
  model.EditChange("dos");
  model.AddButtonClick();
  EXPECT_TRUE(model.PasswordAdded());
  EXPECT_TRUE(session().GetEngineSession()->FindPassword("uno"));
  model.EditChange("uno");
  model.RemoveButtonClick();
  EXPECT_EQ(model.Text(), "");
  EXPECT_FALSE(session().GetEngineSession()->FindPassword("uno"));
  EXPECT_TRUE(session().GetEngineSession()->FindPassword("dos"));
  model.RemoveAllButtonClick();
  EXPECT_FALSE(session().GetEngineSession()->FindPassword("dos"));
  // OK with an empty edit adds nothing the engine keeps.
  model.EditChange("");
  model.OKButtonClick();
  EXPECT_FALSE(session().GetEngineSession()->FindPassword(""));
}

// The hook receives the caller's own strings: it sees the user name passed in, and the password it
// writes comes back to the caller.
TEST_F(PasswordTest, LoginDialogWithoutAHookIsCancelled) {
  std::string user = "ana";
  std::string password;
  EXPECT_FALSE(LoginDialog(user, password));
  SetLoginDialogHook([](std::string& u, std::string& p) {
    EXPECT_EQ(u, "ana");
    p = "secreto";
    return true;
  });
  EXPECT_TRUE(LoginDialog(user, password));
  EXPECT_EQ(password, "secreto");
}

}  // namespace
}  // namespace ordo
