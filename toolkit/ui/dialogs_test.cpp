// File and folder dialogs driven as a user would, from inside their loops.
#include "toolkit/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include "platform/testing/temp_folder.h"
#include "toolkit/ui/folder_dialog.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

// Creates a one-byte file and returns its path, so a test can create a file and keep the name to
// compare with in one step.
QString Touch(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  return path;
}

// Types a name into the dialog's file name box, as a user would.
void TypeFileName(QFileDialog* files, const QString& name) {
  auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setText(name);
}

// Gives each test two temporary folders: one that the dialogs browse and another that is the
// current folder of the process. Because they differ, a dialog that moved the current folder would
// be noticed.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = QString::fromStdString(temp_.Path());
    elsewhere_ = QString::fromStdString(other_.Path());
    savedFolder_ = QDir::currentPath();
    QDir::setCurrent(elsewhere_);
  }
  // A modal action still pending means that an expected window never opened. The check comes
  // before the clearing, which keeps a leftover action from running in the next test.
  void TearDown() override {
    QDir::setCurrent(savedFolder_);
    EXPECT_EQ(test::PendingModalActions(), 0);
    test::ClearModalActions();
  }
  // Adds the "/" that elsewhere_ ends with, so that the two can be compared.
  QString CurrentFolder() const { return QDir::currentPath() + u'/'; }

  platform::test::TTempFolder temp_;
  platform::test::TTempFolder other_;
  QString folder_;     // with a final "/"
  QString elsewhere_;  // the current folder during the test
  QString savedFolder_;
};

TEST(FilterTest, ConvertsDescriptionMaskPairs) {
  struct Case {
    const char* filter;
    std::vector<const char*> converted;
  };
  // Besides plain pairs, the rows cover an empty filter, which gives no entries; blanks around
  // masks, which are trimmed; an empty mask part, which becomes "*"; and an odd part at the end,
  // which is dropped.
  const std::vector<Case> cases = {
      {"", {}},
      {"Texto|*.txt", {"Texto (*.txt)"}},
      {"Imágenes (*.jpg;*.bmp)|*.jpg;*.bmp|Todos|*.*",
       {"Imágenes (*.jpg;*.bmp) (*.jpg *.bmp)", "Todos (*)"}},
      {"Informe|*.qrp|Texto|*.txt|CSV|*.csv|HTML|*.htm",
       {"Informe (*.qrp)", "Texto (*.txt)", "CSV (*.csv)", "HTML (*.htm)"}},
      {"Copias| *.bck ; *.BCK |Sin máscara|", {"Copias (*.bck *.BCK)", "Sin máscara (*)"}},
      {"Impar|*.a|Sobra", {"Impar (*.a)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    QStringList expected;
    for (const char* f : c.converted) expected << QString::fromUtf8(f);
    EXPECT_EQ(ConvertFilter(QString::fromUtf8(c.filter)), expected);
  }
}

// Execute blocks until its window closes, so the function given to OnNextModal is registered first
// and runs while the dialog is open. It checks how the dialog starts and then makes a choice; the
// lines after Execute check what was reported back.
TEST_F(DialogTest, OpenDialogStartsInItsFolderWithItsFilterAndKeepsTheCurrentFolder) {
  const QString picture = Touch(folder_ + QStringLiteral("logo.jpg"));
  Touch(folder_ + QStringLiteral("notas.txt"));
  TOpenDialog dialog(nullptr);
  dialog.SetFilter(QStringLiteral("Imágenes|*.jpg;*.bmp|Todos|*.*"));
  // Starts on the second filter, while the choice made below is the first, so the final
  // FilterIndex of 1 shows that Execute wrote the choice back.
  dialog.SetFilterIndex(2);
  dialog.SetInitialDir(folder_);
  dialog.SetOptions(ofFileMustExist | ofHideReadOnly);
  test::OnNextModal([&](QWidget* window) {
    auto* files = qobject_cast<QFileDialog*>(window);
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(files->directory().absolutePath() + u'/', folder_);
    EXPECT_EQ(files->selectedNameFilter(), QStringLiteral("Todos"));
    EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFile);
    // Selecting needs the whole converted filter, with the masks separated by blanks as
    // ConvertFilter writes them.
    files->selectNameFilter(QStringLiteral("Imágenes (*.jpg *.bmp)"));
    TypeFileName(files, QStringLiteral("logo.jpg"));
    // QFileDialog declares accept as protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(files, "accept");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), picture);
  EXPECT_EQ(dialog.Files(), QStringList{picture});
  EXPECT_EQ(dialog.FilterIndex(), 1);
  EXPECT_EQ(CurrentFolder(), elsewhere_);
}

// Rejecting makes Execute return before it stores any result. The last check also shows that the
// picture dialog sets its filter in its constructor.
TEST_F(DialogTest, CancelledDialogKeepsTheFileName) {
  TOpenPictureDialog dialog(nullptr);
  dialog.SetFileName(QStringLiteral("antes.jpg"));
  test::OnNextModal([](QWidget* window) { qobject_cast<QDialog*>(window)->reject(); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), QStringLiteral("antes.jpg"));
  EXPECT_TRUE(dialog.Filter().contains(QStringLiteral("*.jpg")));
}

// Saves over an existing file twice, once with ofOverwritePrompt and once with no options, and
// expects the question only the first time.
TEST_F(DialogTest, SaveDialogAsksBeforeReplacingOnlyWhenTold) {
  const QString existing = Touch(folder_ + QStringLiteral("examen.qrp"));
  for (bool prompt : {true, false}) {
    SCOPED_TRACE(prompt);
    TSaveDialog dialog(nullptr);
    dialog.SetInitialDir(folder_);
    dialog.SetFilter(QStringLiteral("Informe|*.qrp"));
    // The name is typed below without an extension; this suffix turns "examen" into "examen.qrp",
    // the file that already exists.
    dialog.SetDefaultExt(QStringLiteral("qrp"));
    dialog.SetOptions(prompt ? TOpenOptions{ofOverwritePrompt} : TOpenOptions{0});
    bool asked = false;
    test::OnNextModal([&](QWidget* window) {
      // The question box opens while the file dialog is accepting, inside its loop, so its action
      // is registered from within the first one. Without the prompt nothing is registered and
      // asked stays false.
      if (prompt)
        test::OnNextModal([&](QWidget* box) {
          asked = true;
          auto* question = qobject_cast<QMessageBox*>(box);
          ASSERT_NE(question, nullptr);
          question->button(QMessageBox::Yes)->click();
        });
      auto* files = qobject_cast<QFileDialog*>(window);
      TypeFileName(files, QStringLiteral("examen"));
      QMetaObject::invokeMethod(files, "accept");
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(asked, prompt);
    EXPECT_EQ(dialog.FileName(), existing);
    EXPECT_EQ(CurrentFolder(), elsewhere_);
  }
}

// Follows one selection through the folder dialog: set before it opens, changed while it is open,
// and read back once OK is clicked.
TEST_F(DialogTest, FolderDialogShowsItsSelectionAndReportsTheChosenFolder) {
  QDir(folder_).mkpath(QStringLiteral("copias/2024"));
  TFolderDialog dialog(nullptr);
  dialog.SetSelection(folder_ + QStringLiteral("copias"));
  // Before the dialog runs, the selection reads back with a final "/"; the folder chosen in it,
  // checked at the end, has none.
  EXPECT_EQ(dialog.Selection(), folder_ + QStringLiteral("copias/"));
  dialog.SetTitle(QStringLiteral("Carpeta de las copias"));
  dialog.SetCaption(QStringLiteral("Copias de seguridad"));
  dialog.SetShowSelectionInStatus(true);
  std::vector<QString> changes;
  dialog.OnSelChanged = [&](TObject* sender, const QString& folder) {
    EXPECT_EQ(sender, &dialog);
    changes.push_back(folder);
  };
  int created = 0;
  dialog.OnCreate = [&](TObject*) { ++created; };
  test::OnNextModal([&](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Copias de seguridad"));
    EXPECT_EQ(test::FindControl<QLabel>(window, QStringLiteral("Title"))->text(),
              QStringLiteral("Carpeta de las copias"));
    auto* ok = test::FindControl<QPushButton>(window, QStringLiteral("OKButton"));
    // The button is enabled again before the click further down, since a disabled button ignores
    // click().
    dialog.SetEnableOKButton(false);
    EXPECT_FALSE(ok->isEnabled());
    dialog.SetEnableOKButton(true);
    // With the selection shown in the status line, moving it must change the text there; a text
    // set explicitly afterwards replaces it.
    dialog.SetSelection(folder_ + QStringLiteral("copias/2024"));
    EXPECT_EQ(test::FindControl<QLabel>(window, QStringLiteral("Status"))->text(),
              folder_ + QStringLiteral("copias/2024"));
    dialog.SetStatusText(QStringLiteral("Elija una carpeta"));
    EXPECT_EQ(test::FindControl<QLabel>(window, QStringLiteral("Status"))->text(),
              QStringLiteral("Elija una carpeta"));
    ok->click();
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(created, 1);
  EXPECT_EQ(dialog.Selection(), folder_ + QStringLiteral("copias/2024"));
  // Asserted first because back() on an empty vector is undefined. Only the last change is
  // compared, so the number of changes reported on the way is left open.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), folder_ + QStringLiteral("copias/2024"));
}

// Runs the same wrong name twice: when the handler leaves cancelIt false the dialog stays open for
// another try, and when it sets it true the dialog ends as cancelled.
TEST_F(DialogTest, FolderDialogSendsAnUnknownTypedNameToValidation) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    TFolderDialog dialog(nullptr);
    dialog.SetShowEditBox(true);
    dialog.SetSelection(folder_);
    std::vector<QString> refused;
    // The handler answers through its reference parameter, and it records each refused text so
    // that the count can be checked too.
    dialog.OnValidateFailed = [&](TObject*, const QString& text, bool& cancelIt) {
      refused.push_back(text);
      cancelIt = cancel;
    };
    test::OnNextModal([&](QWidget* window) {
      auto* edit = test::FindControl<QLineEdit>(window, QStringLiteral("EditBox"));
      auto* ok = test::FindControl<QPushButton>(window, QStringLiteral("OKButton"));
      edit->setText(QStringLiteral("no-existe"));
      ok->click();
      // In the cancel round the first click has already ended the dialog, so there is nothing left
      // to correct.
      if (cancel) return;
      EXPECT_TRUE(window->isVisible());
      edit->setText(folder_);
      ok->click();
    });
    EXPECT_EQ(dialog.Execute(), !cancel);
    // One entry in both rounds: the second click, made with an existing folder, must not be
    // refused.
    EXPECT_EQ(refused, std::vector<QString>{QStringLiteral("no-existe")});
    if (cancel) {
      EXPECT_TRUE(dialog.Selection().isEmpty());
    } else {
      // folder_ ends with "/" and the chosen folder does not, so the slash is added to compare
      // them.
      EXPECT_EQ(dialog.Selection() + u'/', folder_);
    }
  }
}

// The initial folder, far down a long list of folders, is the highlighted
// row and scrolled into view once the folders have been read.
TEST_F(DialogTest, FolderDialogHighlightsAndScrollsToItsInitialFolder) {
  // The number is padded to two digits, tema00 to tema79, so order by name is also order by number
  // and tema72 has 72 of these folders before it.
  for (int32_t i = 0; i < 80; ++i)
    QDir(folder_).mkpath(QStringLiteral("tema%1").arg(i, 2, 10, QChar(u'0')));
  const QString wanted = folder_ + QStringLiteral("tema72");
  TFolderDialog dialog(nullptr);
  dialog.SetTitle(QStringLiteral("Seleccione la carpeta de las copias de seguridad"));
  dialog.SetSelection(wanted);
  test::OnNextModal([&](QWidget* window) {
    auto* tree = test::FindControl<QTreeView>(window, QStringLiteral("Tree"));
    // True once the wanted folder is the current row, is selected and lies wholly inside the
    // visible part of the tree. It is evaluated anew on each call, as all of this can change while
    // the model fills.
    auto shown = [&] {
      const QModelIndex current = tree->currentIndex();
      const auto* model = qobject_cast<const QFileSystemModel*>(tree->model());
      return current.isValid() && model->filePath(current) == wanted &&
             tree->selectionModel()->isSelected(current) &&
             tree->viewport()->rect().contains(tree->visualRect(current));
    };
    // The folders are read in the background: give them time.
    for (int32_t i = 0; i < 100 && !shown(); ++i) test::ProcessEvents(30);
    EXPECT_TRUE(shown());
    test::ProcessEvents(50);
    test::Screenshot(QStringLiteral("folder_picker_initial_folder"));
    qobject_cast<QDialog*>(window)->reject();
  });
  EXPECT_FALSE(dialog.Execute());
}

// The title and the status line take room only when they have something
// to show; the tree starts at the top otherwise.
TEST_F(DialogTest, FolderDialogLeavesNoGapForEmptyLabels) {
  struct Case {
    const char* title;
    const char* status;
    bool selectionInStatus;
    bool titleShown;
    bool statusShown;
  };
  // Each row gives a title, a status text and the selection switch, then which labels must show.
  // In the last row the status text is empty, yet the line shows because it carries the selection.
  const Case cases[] = {
      {"", "", false, false, false},
      {"Elija la carpeta", "", false, true, false},
      {"", "Sin carpeta", false, false, true},
      {"", "", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.title << "/" << c.status << "/" << c.selectionInStatus);
    TFolderDialog dialog(nullptr);
    dialog.SetTitle(QString::fromUtf8(c.title));
    dialog.SetStatusText(QString::fromUtf8(c.status));
    dialog.SetShowSelectionInStatus(c.selectionInStatus);
    dialog.SetSelection(folder_);
    test::OnNextModal([&](QWidget* window) {
      test::ProcessEvents(20);
      auto* title = test::FindControl<QLabel>(window, QStringLiteral("Title"));
      auto* status = test::FindControl<QLabel>(window, QStringLiteral("Status"));
      auto* tree = test::FindControl<QTreeView>(window, QStringLiteral("Tree"));
      // Checked while the dialog is open, because a child of a closed window is never visible.
      EXPECT_EQ(title->isVisible(), c.titleShown);
      EXPECT_EQ(status->isVisible(), c.statusShown);
      if (!c.titleShown && !c.statusShown) {
        // With both labels hidden, the tree must begin exactly at the layout's top margin, leaving
        // no spacing behind for them.
        EXPECT_EQ(tree->geometry().top(), window->layout()->contentsMargins().top());
        test::Screenshot(QStringLiteral("folder_picker_without_labels"));
        // A status text set while the dialog is open shows the line.
        dialog.SetStatusText(QStringLiteral("Copiando..."));
        test::ProcessEvents(20);
        EXPECT_TRUE(status->isVisible());
        // The tree has to move down to make room, not be covered by the line.
        EXPECT_GT(tree->geometry().top(), status->geometry().bottom());
      }
      qobject_cast<QDialog*>(window)->reject();
    });
    EXPECT_FALSE(dialog.Execute());
  }
}

}  // namespace
}  // namespace tk
