// The folder picker as the backup and configuration windows use it: the
// selection's final "/", the folder given back after a choice, a cancel,
// the status line, and the start on the folder chosen last.
#include "app/core/browse_directory_dlg.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/testing/temp_folder.h"
#include "toolkit/ui/folder_dialog.h"
#include "toolkit/ui/graphics.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// Gives each test a home folder of its own with two nested folders, copias_ and anos_ inside it,
// and puts HOME back afterwards. The pickers use the default root, which is the home folder, so
// both folders can be reached in the tree.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop root is the home folder: here the test's own folder, so
    // the tree holds only what the test made.
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    savedHome_ = home ? home : "";
    // QDir::homePath reads HOME on Unix, so this must be set before a picker works out its root.
    setenv("HOME", folder_.Path().c_str(), 1);
    // Names with blanks, quotes and letters beyond ASCII.
    copias_ = QString::fromStdString(folder_.File("Copias de \"seguridad\""));
    anos_ = copias_ + QStringLiteral("/Años 2004");
    // The outer folder comes first, since mkdir does not create missing parents. An ASSERT stops
    // the test here, because the later checks need both folders on disk.
    ASSERT_EQ(mkdir(copias_.toStdString().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(anos_.toStdString().c_str(), 0755), 0);
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    // A leftover action means that a picker the test expected was never opened.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
  }

  static QPushButton* Button(QWidget* window, const char* name) {
    return window->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Reads the path from the current row of the tree, under the model's path role. It gives an
  // empty string when there is no tree or no current row.
  static QString TreeFolder(QWidget* window) {
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("Tree"));
    return tree ? tree->currentIndex().data(Qt::UserRole + 1).toString() : QString();
  }

  platform::test::TTempFolder folder_;
  std::string savedHome_;
  QString copias_;
  QString anos_;
};

TEST_F(PickerTest, SelectionOfAnExistingFolderEndsInASeparator) {
  TdfsBrowseDirectoryDlg picker(nullptr);
  EXPECT_EQ(picker.Selection(), QString());
  EXPECT_EQ(TdfsBrowseDirectoryDlg::Version(), QStringLiteral("TdfsBrowseDirectoryDlg v2.59"));
  EXPECT_EQ(picker.Root(), idDesktop);
  EXPECT_TRUE(picker.Center() && picker.FitStatusText() && picker.EnableOKButton());
  EXPECT_EQ(picker.ImageIndex(), -1);
  // Only an existing folder without a final "/" gains one. Missing folders, plain text and the
  // empty string are kept as given, and "/" is not doubled.
  const struct {
    QString given;
    QString kept;
  } cases[] = {
      {anos_, anos_ + u'/'},
      {anos_ + u'/', anos_ + u'/'},
      {anos_ + QStringLiteral("/falta"), anos_ + QStringLiteral("/falta")},
      {QStringLiteral("no existe"), QStringLiteral("no existe")},
      {QStringLiteral("/"), QStringLiteral("/")},
      {QString(), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.toStdString());
    // No picker is open here, so the value read back is the stored one and not that of a dialog.
    picker.SetSelection(c.given);
    EXPECT_EQ(picker.Selection(), c.kept);
  }
}

TEST_F(PickerTest, AChosenFolderComesBackWithoutSeparatorAndTheRootWithIt) {
  struct Case {
    QString start;
    QString typed;  // into the edit box, when not empty
    QString chosen;
  };
  const Case cases[] = {
      {anos_, {}, anos_},
      {copias_ + u'/', {}, copias_},
      {copias_, QStringLiteral("Años 2004"), anos_},  // relative to the tree's folder
      {copias_, QStringLiteral("/"), QStringLiteral("/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.start + u' ' + c.typed).toStdString());
    TdfsBrowseDirectoryDlg picker(nullptr);
    picker.SetCaption(QStringLiteral("Carpeta de la copia"));
    picker.SetSelection(c.start);
    // The edit box is switched on only for the cases that type something, which is why the action
    // below looks for it and goes on without it.
    if (!c.typed.isEmpty()) picker.SetOptions(bfEditBox);
    int32_t created = 0;
    // The sender must be the wrapper that the caller knows, not the toolkit dialog inside it.
    picker.OnCreate = [&](tk::TObject* sender) {
      EXPECT_EQ(sender, &picker);
      ++created;
    };
    tk::test::OnNextModal([&](QWidget* window) {
      EXPECT_EQ(window->windowTitle(), QStringLiteral("Carpeta de la copia"));
      // The start may end in "/" while the tree gives its path without one; cleanPath removes that
      // difference.
      EXPECT_EQ(QDir::cleanPath(TreeFolder(window)), QDir::cleanPath(c.start));
      if (auto* edit = window->findChild<QLineEdit*>(QStringLiteral("EditBox")))
        edit->setText(c.typed);
      // True for the first case only, so a single picture is taken.
      if (c.chosen == anos_ && c.typed.isEmpty())
        tk::test::Screenshot(QStringLiteral("selector_carpeta"));
      tk::test::ClickOn(Button(window, "OKButton"));
    });
    EXPECT_TRUE(picker.Execute());
    // The creation event comes once for each Execute, and the picker is new for each case.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(picker.Selection(), c.chosen);
  }
}

// A typed name that is no folder goes to OnValidateFailed: the picker stays
// open unless the handler cancels.
TEST_F(PickerTest, ATypedNameThatIsNoFolderIsReportedAndCancelEndsThePicker) {
  TdfsBrowseDirectoryDlg picker(nullptr);
  picker.SetOptions(bfEditBox);
  picker.SetSelection(copias_);
  std::vector<QString> refused;
  picker.OnValidateFailed = [&](tk::TObject* sender, const QString& text, bool& cancel) {
    EXPECT_EQ(sender, &picker);
    refused.push_back(text);
    // The text is stored before this test, so the first refusal leaves cancel false and the second
    // sets it to true.
    cancel = refused.size() == 2;
  };
  tk::test::OnNextModal([&](QWidget* window) {
    auto* edit = window->findChild<QLineEdit*>(QStringLiteral("EditBox"));
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("no existe"));
    tk::test::ClickOn(Button(window, "OKButton"));
    // After the first refusal the picker must still be open, or the second name could not be
    // typed.
    EXPECT_TRUE(window->isVisible());
    edit->setText(QStringLiteral("tampoco"));
    tk::test::ClickOn(Button(window, "OKButton"));
  });
  // Cancelling from the handler counts as a cancel by the user: Execute returns false and the
  // selection is emptied, although it started on copias_.
  EXPECT_FALSE(picker.Execute());
  EXPECT_EQ(refused,
            (std::vector<QString>{QStringLiteral("no existe"), QStringLiteral("tampoco")}));
  EXPECT_EQ(picker.Selection(), QString());
}

TEST_F(PickerTest, CancelEmptiesTheSelectionAndTheNextOpeningStartsOnTheLastChoice) {
  TdfsBrowseDirectoryDlg picker(nullptr);
  picker.SetSelection(anos_);
  tk::test::OnNextModal([](QWidget* window) { tk::test::ClickOn(Button(window, "OKButton")); });
  // An ASSERT, because the next opening depends on the folder confirmed here.
  ASSERT_TRUE(picker.Execute());
  EXPECT_EQ(picker.Selection(), anos_);

  // Only an empty selection makes Execute fall back on the folder chosen last; any other value
  // would be used as the start.
  picker.SetSelection(QString());
  tk::test::OnNextModal([&](QWidget* window) {
    // The tree stands on the earlier choice even though the selection was emptied just before.
    EXPECT_EQ(TreeFolder(window), anos_);
    tk::test::ClickOn(Button(window, "CancelButton"));
  });
  EXPECT_FALSE(picker.Execute());
  // The folder the picker opened on must not remain as if it had been chosen.
  EXPECT_EQ(picker.Selection(), QString());

  tk::test::OnNextModal([](QWidget* window) {
    tk::test::PressKey(Qt::Key_Escape);
    (void)window;
  });
  // Esc must give the same result as the cancel button. The earlier cancel did not replace the
  // remembered folder, so this opening has one to start from as well.
  EXPECT_FALSE(picker.Execute());
  EXPECT_EQ(picker.Selection(), QString());
}

// The status line follows the selection when asked, and the properties set
// while the picker is open change it at once.
TEST_F(PickerTest, StatusLineAndButtonFollowTheSelectionWhileOpen) {
  TdfsBrowseDirectoryDlg picker(nullptr);
  picker.SetSelection(copias_);
  picker.SetShowSelectionInStatus(true);
  // With fitting on, the long temporary path could be shortened and would not equal anos_ below.
  picker.SetFitStatusText(false);
  picker.SetEnableOKButton(false);
  std::vector<QString> changes;
  picker.OnSelChanged = [&](tk::TObject*, const QString& path) { changes.push_back(path); };
  tk::test::OnNextModal([&](QWidget* window) {
    auto* status = window->findChild<QLabel*>(QStringLiteral("Status"));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(Button(window, "OKButton")->isEnabled());
    // Goes through the wrapper while dialog_ is set, so it moves the open tree. The change event
    // then comes back, writes the folder to the status line and calls the handler that fills
    // changes.
    picker.SetSelection(anos_);  // moves the tree
    EXPECT_EQ(TreeFolder(window), anos_);
    EXPECT_EQ(status->text(), anos_);
    // The button was disabled before opening and has to be enabled here for the click at the end
    // to confirm.
    picker.SetEnableOKButton(true);
    picker.SetCaption(QStringLiteral("Otra"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Otra"));
    picker.SetStatusText(QStringLiteral("Elija una carpeta"));
    EXPECT_EQ(status->text(), QStringLiteral("Elija una carpeta"));
    tk::test::ClickOn(Button(window, "OKButton"));
  });
  EXPECT_TRUE(picker.Execute());
  EXPECT_EQ(picker.Selection(), anos_);
  // back() needs at least one element, so an empty list must end the test first.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), anos_);
}

TEST_F(PickerTest, LongStatusTextsAreShortenedToTheLine) {
  const QFontMetrics metrics(tk::MakeFont(QStringLiteral("Arial"), 9));
  const QString longFolder = anos_;
  // Wide enough for the last folder behind "/.../", with 2 pixels to spare, but not for the folder
  // above it as well. The expected result therefore has exactly one folder left.
  const int32_t width = metrics.horizontalAdvance(QStringLiteral("/.../Años 2004")) + 2;
  // An existing folder loses its leading folders, keeping the last ones.
  const QString folder = FitStatus(longFolder, metrics, width);
  EXPECT_EQ(folder, QStringLiteral("/.../Años 2004"));
  // Any other text loses characters at its end.
  const QString text = QStringLiteral("Seleccione la carpeta donde guardar la copia");
  const QString cut = FitStatus(text, metrics, 100);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("...")));
  // Without its three dots the result must be an unchanged beginning of the text.
  EXPECT_TRUE(text.startsWith(cut.chopped(3)));
  EXPECT_LE(metrics.horizontalAdvance(cut), 100);
  // Checks that no more was cut than needed. A result of 15 characters keeps 12 of the text; the
  // first 13 with the dots must be wider than 100.
  EXPECT_GT(metrics.horizontalAdvance(text.left(cut.size() - 2) + QStringLiteral("...")), 100);
  // What fits stays whole.
  EXPECT_EQ(FitStatus(QStringLiteral("Copia"), metrics, 100), QStringLiteral("Copia"));
}

// Needs no fixture: the expected home folder is asked from QDir too, so any value of HOME will do.
TEST(Picker, RootsMapToTheirFoldersAndTheShellsNumbers) {
  EXPECT_EQ(TdfsBrowseDirectoryDlg::RootPath(idDrives), QStringLiteral("/"));
  EXPECT_EQ(TdfsBrowseDirectoryDlg::RootPath(idDesktop), QDir::homePath());
  EXPECT_EQ(TdfsBrowseDirectoryDlg::RootPath(idPersonal), QDir::homePath());
  // Covers both sides of the jump in the numbers, 11 and then 0x10, and the one root whose number
  // does not follow from its position.
  const struct {
    TRootID root;
    uint16_t number;
  } cases[] = {
      {idDesktop, 0},
      {idStartMenu, 11},
      {idDesktopDirectory, 0x10},
      {idDrives, 0x11},
      {idPrintHood, 0x1B},
      {idDesktopExpanded, 0xFEFE},
      {idCommonStartMenu, 0x16},
  };
  for (const auto& c : cases) EXPECT_EQ(RootFolderNumber(c.root), c.number);
}

}  // namespace
}  // namespace marvolen
