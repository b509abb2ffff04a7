#pragma once
// The dialogs the backup component shows: its error message, the prompt for
// the next volume, and letting pending window messages through between
// blocks. The component itself has no windows: the program's windows supply
// these through SetDefaultBackupDialogs at start-up, and a component can be
// given its own (tests give a recording one).
//
// Until the program installs its dialogs, the console form serves: an error
// text goes to standard error, the volume prompt is answered Cancel (nobody
// can change the volume), and there are no window messages to let through.

#include <string>

namespace marvolen {

class TBackupDialogs {
 public:
  virtual ~TBackupDialogs() = default;
  // Shows Text with the error icon and an OK button.
  virtual void ShowError(const std::string& text) = 0;
  // Shows Text with the information icon and the buttons OK and Cancel;
  // true for OK.
  virtual bool ConfirmVolume(const std::string& text) = 0;
  // Lets the window toolkit process pending window messages.
  virtual void ProcessMessages() = 0;
};

// The dialogs of components that have none of their own.
TBackupDialogs& DefaultBackupDialogs();
// Installs the program's dialogs (null: back to the console form). The
// object must outlive every component that uses it.
void SetDefaultBackupDialogs(TBackupDialogs* dialogs);

}  // namespace marvolen
