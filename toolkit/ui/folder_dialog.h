#pragma once
// TFolderDialog: a modal folder picker. A tree of folders under RootPath with
// a title above it, an optional edit box for a folder name, a status line and
// Aceptar/Cancelar buttons. The title and the status line show only when they
// have a text (the status line also while it shows the selection). Selection
// is the folder shown first, highlighted and scrolled into view as soon as
// the tree has read the folders on the way to it, and, after
// Execute, the chosen one (without a final "/", except for "/" itself). While
// the dialog is open, setting Selection, StatusText, EnableOKButton or
// Caption changes it at once. A typed name that is not an existing folder
// goes to OnValidateFailed, whose Cancel ends the dialog.
//
// Child object names, for tests: "Title", "Tree", "EditBox", "Status",
// "OKButton", "CancelButton".

#include <QObject>
#include <QPointer>

#include <functional>

#include "toolkit/ui/control.h"

class QDialog;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace tk {

using TFolderChangedEvent = std::function<void(TObject* sender, const QString& folder)>;
using TValidateFailedEvent =
    std::function<void(TObject* sender, const QString& text, bool& cancel)>;

class TFolderDialog : public QObject, public TObject {
 public:
  explicit TFolderDialog(QObject* owner);
  ~TFolderDialog() override;

  QString Selection() const { return selection_; }
  // An existing folder is kept with a final "/"; the open tree follows.
  void SetSelection(const QString& folder);
  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  QString RootPath() const { return rootPath_; }
  void SetRootPath(const QString& root) { rootPath_ = root; }
  QString StatusText() const { return statusText_; }
  void SetStatusText(const QString& text);
  bool ShowSelectionInStatus() const { return showSelectionInStatus_; }
  void SetShowSelectionInStatus(bool show) { showSelectionInStatus_ = show; }
  bool EnableOKButton() const { return enableOKButton_; }
  void SetEnableOKButton(bool enable);
  bool ShowEditBox() const { return showEditBox_; }
  void SetShowEditBox(bool show) { showEditBox_ = show; }
  bool Center() const { return center_; }
  void SetCenter(bool center) { center_ = center; }

  // Shows the picker modally; true when a folder was chosen.
  bool Execute();
  // The dialog while it is open.
  QDialog* Dialog() const { return dialog_; }

  TNotifyEvent OnCreate;
  TFolderChangedEvent OnSelChanged;
  TValidateFailedEvent OnValidateFailed;

 private:
  void SelectInTree(const QString& folder);
  // Highlights the folder waiting to be shown and scrolls to it.
  void ShowPending();
  void FolderLoaded(const QString& path);
  void ScheduleShowPending();
  void TreeSelectionChanged();
  void Accept();
  QString CurrentFolder() const;

  QString selection_;
  QString title_;
  QString caption_;
  QString rootPath_ = QStringLiteral("/");
  QString statusText_;
  bool showSelectionInStatus_ = false;
  bool enableOKButton_ = true;
  bool showEditBox_ = false;
  bool center_ = true;

  QPointer<QDialog> dialog_;
  QFileSystemModel* model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  bool cancelled_ = false;
  // The folder to highlight once the model has read its way to it (empty
  // after the user chose another).
  QString pending_;
  bool showingPending_ = false;
  bool showScheduled_ = false;
};

}  // namespace tk
