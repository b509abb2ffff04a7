#pragma once
// TdfsBrowseDirectoryDlg: the modal folder picker of the backup and
// configuration windows, over the window toolkit's folder dialog.
//
// Root names where the tree starts: idDrives the file system's root "/",
// every other root the user's home folder (the special folders of the
// Windows shell have no counterpart here; their numbers are kept in
// RootFolderNumber). Selection is the folder shown first; setting it to an
// existing folder without a final "/" adds one. After Execute it holds the
// chosen folder without a final "/" ("/" itself keeps it), or is empty when
// the user cancelled; an empty Selection opens the picker on the folder
// chosen last. Options: bfEditBox shows a box for typing a folder
// name; the other flags have no effect here. ImageIndex stays -1: the tree
// shows no system icons. StatusText is shortened to the status line's width
// when FitStatusText is set (a folder by its leading folders, "/.../b/c",
// any other text at its end, "abc...").

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "toolkit/data/component.h"

class QFontMetrics;

namespace tk {
class TFolderDialog;
}

namespace marvolen {

enum class TRootID : uint8_t {
  idDesktop,
  idInternet,
  idPrograms,
  idControlPanel,
  idPrinters,
  idPersonal,
  idFavorites,
  idStartup,
  idRecent,
  idSendTo,
  idRecycleBin,
  idStartMenu,
  idDesktopDirectory,
  idDrives,
  idNetwork,
  idNetHood,
  idFonts,
  idTemplates,
  idCommonStartMenu,
  idCommonPrograms,
  idCommonStartup,
  idCommonDesktopDirectory,
  idAppData,
  idPrintHood,
  idDesktopExpanded
};
using enum TRootID;

// The Windows shell's special-folder number of a root.
uint16_t RootFolderNumber(TRootID root);

enum TBrowseFlag : uint16_t {
  bfDirectoriesOnly = 0x1,
  bfDomainOnly = 0x2,
  bfAncestors = 0x8,
  bfEditBox = 0x10,
  bfComputers = 0x1000,
  bfPrinters = 0x2000,
  bfIncludeFiles = 0x4000,
};
using TBrowseFlags = uint16_t;

using TBrowseSelChangedEvent = std::function<void(tk::TObject* sender, const QString& path)>;
using TBrowseValidateFailedEvent =
    std::function<void(tk::TObject* sender, const QString& text, bool& cancel)>;

class TdfsBrowseDirectoryDlg : public QObject, public tk::TObject {
 public:
  explicit TdfsBrowseDirectoryDlg(QObject* owner);
  ~TdfsBrowseDirectoryDlg() override;

  static QString Version() { return QStringLiteral("TdfsBrowseDirectoryDlg v2.59"); }

  QString Selection() const;
  void SetSelection(const QString& selection);
  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  TRootID Root() const { return root_; }
  void SetRoot(TRootID root) { root_ = root; }
  TBrowseFlags Options() const { return options_; }
  void SetOptions(TBrowseFlags options) { options_ = options; }
  bool Center() const { return center_; }
  void SetCenter(bool center) { center_ = center; }
  QString StatusText() const { return statusText_; }
  void SetStatusText(const QString& text);
  bool FitStatusText() const { return fitStatusText_; }
  void SetFitStatusText(bool fit);
  bool EnableOKButton() const { return enableOKButton_; }
  void SetEnableOKButton(bool enable);
  int32_t ImageIndex() const { return imageIndex_; }
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  bool ShowSelectionInStatus() const { return showSelectionInStatus_; }
  void SetShowSelectionInStatus(bool show) { showSelectionInStatus_ = show; }

  // The folder the tree starts at for the root.
  static QString RootPath(TRootID root);

  // Shows the picker modally; true when the user confirmed a folder.
  bool Execute();
  // The picker while it is open.
  tk::TFolderDialog* Dialog() const { return dialog_; }

  TBrowseSelChangedEvent OnSelChanged;
  tk::TNotifyEvent OnCreate;
  TBrowseValidateFailedEvent OnValidateFailed;

 private:
  void ShowStatus();

  QString selection_;
  QString title_;
  TRootID root_ = idDesktop;
  TBrowseFlags options_ = 0;
  bool center_ = true;
  QString statusText_;
  bool fitStatusText_ = true;
  bool enableOKButton_ = true;
  int32_t imageIndex_ = -1;
  QString caption_;
  bool showSelectionInStatus_ = false;
  tk::TFolderDialog* dialog_ = nullptr;
  QString elegida_;  // the folder chosen last
};

// Shortens a status text to the width in the font: a path to an existing
// folder loses leading folders ("/.../c/d"), any other text its end ("ab...").
QString FitStatus(const QString& text, const QFontMetrics& metrics, int32_t width);

}  // namespace marvolen
