/*
 * Runs a modal folder picker whose dialog and file model are locals of Execute. The member
 * pointers refer to them only during that call, so the setters test a pointer before touching a
 * widget. The model reads folders in the background, so a wanted folder waits in pending_:
 * SelectInTree stores it, ShowPending highlights it, and the model's signals schedule ShowPending
 * again as rows arrive. Accept settles the choice from the edit box or the tree, and Execute
 * empties it when the dialog is not accepted.
 */
#include "toolkit/ui/folder_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/screen.h"

namespace tk {
namespace {

// Stops at one character, so "/" stays "/" while "/data/" becomes "/data".
QString WithoutFinalSlash(QString folder) {
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  return folder;
}

// Whether folder is parent itself or lies somewhere below it.
bool IsSameOrInside(const QString& folder, const QString& parent) {
  if (folder == parent || parent == u'/') return true;
  // The character after the prefix must be a slash: "/data/ab" starts with "/data/a" but does not
  // lie inside it.
  return folder.startsWith(parent) && folder.size() > parent.size() &&
         folder[parent.size()] == u'/';
}

}  // namespace

TFolderDialog::TFolderDialog(QObject* owner) : QObject(owner) {}

TFolderDialog::~TFolderDialog() = default;

void TFolderDialog::SetSelection(const QString& folder) {
  selection_ = folder;
  // A path that is not an existing folder is kept exactly as given.
  if (!selection_.isEmpty() && !selection_.endsWith(u'/') && QFileInfo(selection_).isDir())
    selection_ += u'/';
  if (dialog_) SelectInTree(selection_);
}

void TFolderDialog::SetCaption(const QString& caption) {
  caption_ = caption;
  if (dialog_ && !caption_.isEmpty()) dialog_->setWindowTitle(caption_);
}

void TFolderDialog::SetStatusText(const QString& text) {
  statusText_ = text;
  if (!status_) return;
  status_->setText(text);
  // An empty status line takes no room (unless it is to show the selection).
  status_->setVisible(!text.isEmpty() || showSelectionInStatus_);
}

void TFolderDialog::SetEnableOKButton(bool enable) {
  enableOKButton_ = enable;
  if (ok_) ok_->setEnabled(enable);
}

QString TFolderDialog::CurrentFolder() const {
  if (!tree_ || !model_) return {};
  return model_->filePath(tree_->currentIndex());
}

void TFolderDialog::SelectInTree(const QString& folder) {
  if (!tree_ || folder.isEmpty()) return;
  // Cleaned and without a final slash, the path can be compared with the ones the model reports in
  // FolderLoaded.
  pending_ = WithoutFinalSlash(QDir::cleanPath(folder));
  ShowPending();
}

void TFolderDialog::ShowPending() {
  if (!tree_ || pending_.isEmpty()) return;
  const QModelIndex index = model_->index(pending_);
  // Not known to the model yet: pending_ stays set, and a later signal tries again.
  if (!index.isValid()) return;
  // Changing the current index calls TreeSelectionChanged at once; the flag keeps it from taking
  // this for a choice of the user's and clearing pending_.
  showingPending_ = true;
  if (tree_->currentIndex() != index) tree_->setCurrentIndex(index);
  tree_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  showingPending_ = false;
}

void TFolderDialog::FolderLoaded(const QString& path) {
  // Only folders on the way matter: with "/a/b/c" pending, loading "/a/b" schedules a new attempt
  // and loading "/a/x" does not.
  if (!pending_.isEmpty() && IsSameOrInside(pending_, path)) ScheduleShowPending();
}

void TFolderDialog::ScheduleShowPending() {
  // The model reads the folders on the way to the selection one by one in
  // the background and sorts them afterwards: the row is highlighted and
  // scrolled to again, once the events in hand are done, whenever its place
  // may have changed.
  if (pending_.isEmpty() || showScheduled_) return;
  // One timer serves a whole burst of signals. The flag drops before ShowPending runs, so that
  // changes arriving during it can schedule another pass.
  showScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    showScheduled_ = false;
    ShowPending();
  });
}

void TFolderDialog::TreeSelectionChanged() {
  // A choice of the user's ends the wait for the initial folder.
  if (!showingPending_) pending_.clear();
  const QString folder = CurrentFolder();
  if (edit_) edit_->setText(folder);
  // This replaces the stored status text too, so StatusText then returns the folder.
  if (showSelectionInStatus_) SetStatusText(folder);
  if (OnSelChanged) Fire(this, [&] { OnSelChanged(this, folder); });
}

void TFolderDialog::Accept() {
  QString chosen = CurrentFolder();
  // Text in the edit box wins over the tree; a blank box leaves the tree's folder as the choice.
  if (edit_ && !edit_->text().trimmed().isEmpty()) {
    QString typed = edit_->text().trimmed();
    // A relative name counts from the tree's folder: "sub" under "/data" gives "/data/sub". Under
    // "/" it gives "//sub", which cleanPath reduces below.
    if (QFileInfo(typed).isRelative() && !chosen.isEmpty()) typed = chosen + u'/' + typed;
    if (!QFileInfo(typed).isDir()) {
      bool cancel = false;
      const QString text = edit_->text();
      // The handler gets the text as typed, untrimmed. Unless it sets cancel, the dialog stays
      // open for another try.
      if (OnValidateFailed) Fire(this, [&] { OnValidateFailed(this, text, cancel); });
      if (cancel) {
        cancelled_ = true;
        dialog_->reject();
      }
      return;
    }
    chosen = QDir::cleanPath(typed);
  }
  // With no folder chosen the button does nothing and the dialog stays open.
  if (chosen.isEmpty()) return;
  selection_ = WithoutFinalSlash(chosen);
  dialog_->accept();
}

bool TFolderDialog::Execute() {
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("FolderDialog"));
  dialog.setWindowTitle(caption_.isEmpty() ? QStringLiteral("Buscar carpeta") : caption_);
  dialog.resize(360, 420);
  auto* layout = new QVBoxLayout(&dialog);
  auto* title = new QLabel(title_, &dialog);
  title->setObjectName(QStringLiteral("Title"));
  title->setWordWrap(true);
  title->setVisible(!title_.isEmpty());
  layout->addWidget(title);
  auto* status = new QLabel(statusText_, &dialog);
  status->setObjectName(QStringLiteral("Status"));
  status->setVisible(!statusText_.isEmpty() || showSelectionInStatus_);
  layout->addWidget(status);
  QFileSystemModel model;
  model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // Starts the model's reading and watching of the root; the tree still needs its own root index
  // below, or it would show the file system from the top.
  model.setRootPath(rootPath_);
  auto* tree = new QTreeView(&dialog);
  tree->setObjectName(QStringLiteral("Tree"));
  tree->setModel(&model);
  tree->setRootIndex(model.index(rootPath_));
  // Column 0 holds the name; the other details are hidden.
  for (int column = 1; column < model.columnCount(); ++column) tree->hideColumn(column);
  tree->header()->hide();
  layout->addWidget(tree, 1);
  QLineEdit* edit = nullptr;
  if (showEditBox_) {
    edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("EditBox"));
    layout->addWidget(edit);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("Aceptar"), &dialog);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"), &dialog);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // The pointers are set before the signals are connected and the first folder is selected,
  // because those handlers work through them.
  dialog_ = &dialog;
  model_ = &model;
  tree_ = tree;
  status_ = status;
  edit_ = edit;
  ok_ = ok;
  cancelled_ = false;
  ok->setEnabled(enableOKButton_);
  connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { TreeSelectionChanged(); });
  connect(&model, &QFileSystemModel::directoryLoaded, this,
          [this](const QString& path) { FolderLoaded(path); });
  connect(&model, &QAbstractItemModel::layoutChanged, this, [this] { ScheduleShowPending(); });
  connect(&model, &QAbstractItemModel::rowsInserted, this, [this] { ScheduleShowPending(); });
  // Scrolling by the user ends the wait too.
  connect(tree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
          [this] { pending_.clear(); });
  connect(ok, &QPushButton::clicked, this, [this] { Accept(); });
  connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // Comes after the connections, so the first folder also reaches the edit box, the status line
  // and OnSelChanged.
  SelectInTree(selection_);
  if (center_)
    dialog.move((Screen().Width() - dialog.width()) / 2, (Screen().Height() - dialog.height()) / 2);
  // Every widget exists by now, so the handler can already use the setters on the open dialog.
  if (OnCreate) Fire(this, [&] { OnCreate(this); });

  const bool accepted = dialog.exec() == QDialog::Accepted && !cancelled_;
  // A timer still queued by ScheduleShowPending then finds nothing to show.
  pending_.clear();
  dialog_ = nullptr;
  model_ = nullptr;
  tree_ = nullptr;
  status_ = nullptr;
  edit_ = nullptr;
  ok_ = nullptr;
  // Cancelling also discards the folder that was set before the call.
  if (!accepted) selection_.clear();
  return accepted;
}

}  // namespace tk
