/*
 * Wraps the toolkit's folder dialog in an object that keeps its settings between openings. Execute
 * builds a local picker, copies the settings into it and forwards its events with this object as
 * sender. While the picker is open, dialog_ points to it, and the setters for selection, status,
 * caption and OK button pass changes on at once; otherwise they only store them. Status texts go
 * through ShowStatus, which can shorten them with FitStatus to the width of the status line.
 */
#include "app/core/browse_directory_dlg.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QTimer>

#include "toolkit/ui/folder_dialog.h"

namespace marvolen {

// Relies on the order of TRootID: 0 to 11 map to themselves and later roots start again at 0x10,
// so idDrives, at 13, gives 0x11.
uint16_t RootFolderNumber(TRootID root) {
  const auto index = static_cast<uint16_t>(root);
  if (root == idDesktopExpanded) return 0xFEFE;
  if (index < 12) return index;
  return static_cast<uint16_t>(0x10 + (index - 12));
}

QString FitStatus(const QString& text, const QFontMetrics& metrics, int32_t width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString ellipsis = QStringLiteral("...");
  if (QFileInfo(text).isDir()) {
    // Leading folders give way to ".../", one at a time.
    QString rest = text.startsWith(u'/') ? text.mid(1) : text;
    // Each pass drops one folder: "/a/b/c" becomes "/.../b/c", then "/.../c". The last folder is
    // kept even if it is still too wide.
    for (;;) {
      const qsizetype slash = rest.indexOf(u'/');
      if (slash < 0 || slash + 1 >= rest.size())
        return QStringLiteral("/") + ellipsis + u'/' + rest;
      rest = rest.mid(slash + 1);
      const QString candidate = QStringLiteral("/") + ellipsis + u'/' + rest;
      if (metrics.horizontalAdvance(candidate) <= width) return candidate;
    }
  }
  QString shortened = text;
  // If nothing fits, only the dots remain, whatever their width.
  while (!shortened.isEmpty()) {
    shortened.chop(1);
    if (metrics.horizontalAdvance(shortened + ellipsis) <= width) break;
  }
  return shortened + ellipsis;
}

TdfsBrowseDirectoryDlg::TdfsBrowseDirectoryDlg(QObject* owner) : QObject(owner) {}

TdfsBrowseDirectoryDlg::~TdfsBrowseDirectoryDlg() = default;

QString TdfsBrowseDirectoryDlg::RootPath(TRootID root) {
  return root == idDrives ? QStringLiteral("/") : QDir::homePath();
}

QString TdfsBrowseDirectoryDlg::Selection() const {
  return dialog_ ? dialog_->Selection() : selection_;
}

void TdfsBrowseDirectoryDlg::SetSelection(const QString& selection) {
  selection_ = selection;
  if (!selection_.isEmpty() && !selection_.endsWith(u'/') && QFileInfo(selection_).isDir())
    selection_ += u'/';
  if (dialog_) dialog_->SetSelection(selection_);
}

void TdfsBrowseDirectoryDlg::SetStatusText(const QString& text) {
  statusText_ = text;
  ShowStatus();
}

void TdfsBrowseDirectoryDlg::SetFitStatusText(bool fit) {
  fitStatusText_ = fit;
  ShowStatus();
}

void TdfsBrowseDirectoryDlg::SetEnableOKButton(bool enable) {
  enableOKButton_ = enable;
  if (dialog_) dialog_->SetEnableOKButton(enable);
}

void TdfsBrowseDirectoryDlg::SetCaption(const QString& caption) {
  caption_ = caption;
  if (dialog_) dialog_->SetCaption(caption);
}

void TdfsBrowseDirectoryDlg::ShowStatus() {
  // Before the dialog exists the text is only stored; OnCreate in Execute shows it later.
  if (!dialog_ || !dialog_->Dialog()) return;
  QString shown = statusText_;
  if (fitStatusText_) {
    if (auto* status = dialog_->Dialog()->findChild<QLabel*>(QStringLiteral("Status"))) {
      // The label has its real width only after the layout has run, and this may be called before
      // the window is shown.
      if (QLayout* layout = dialog_->Dialog()->layout()) layout->activate();
      shown = FitStatus(statusText_, QFontMetrics(status->font()), status->width());
    }
  }
  dialog_->SetStatusText(shown);
}

bool TdfsBrowseDirectoryDlg::Execute() {
  // Without a folder to start at, the picker opens on the one chosen last.
  if (selection_.isEmpty()) selection_ = elegida_;
  tk::TFolderDialog picker(this);
  picker.SetRootPath(RootPath(root_));
  picker.SetTitle(title_);
  picker.SetCaption(caption_);
  picker.SetCenter(center_);
  picker.SetEnableOKButton(enableOKButton_);
  picker.SetShowEditBox((options_ & bfEditBox) != 0);
  picker.SetShowSelectionInStatus(false);  // shown here, fitted
  picker.SetSelection(selection_);
  picker.OnCreate = [this, &picker](tk::TObject*) {
    // The picker comes to the front with the keyboard as soon as it shows.
    if (QDialog* dialog = picker.Dialog())
      QTimer::singleShot(0, dialog, [dialog] {
        dialog->raise();
        dialog->activateWindow();
      });
    ShowStatus();
    if (OnCreate) OnCreate(this);
  };
  picker.OnSelChanged = [this](tk::TObject*, const QString& folder) {
    if (showSelectionInStatus_) SetStatusText(folder);
    if (OnSelChanged) OnSelChanged(this, folder);
  };
  picker.OnValidateFailed = [this](tk::TObject*, const QString& text, bool& cancel) {
    if (OnValidateFailed) OnValidateFailed(this, text, cancel);
  };
  // Set before Execute so that the events raised inside it reach the open picker.
  dialog_ = &picker;
  bool chosen = false;
  try {
    chosen = picker.Execute();
  } catch (...) {
    // The picker is local, so the pointer must not outlive it when an exception passes through.
    dialog_ = nullptr;
    throw;
  }
  dialog_ = nullptr;
  // A cancel clears the selection but leaves elegida_, where the next opening starts.
  selection_ = chosen ? picker.Selection() : QString();
  if (chosen) elegida_ = selection_;
  return chosen;
}

}  // namespace marvolen
