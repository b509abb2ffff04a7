#pragma once
// The session's two prompts, as the dataset components see them:
//  - PasswordDialog(session): asks for table passwords when the engine meets
//    an encrypted table whose password the session lacks and the session has
//    no OnPassword handler; True when the user confirmed.
//  - LoginDialog(user, password): asks for the remote login of a session
//    without an OnRemoteLogin handler; True when the user confirmed.
// Each calls a hook the window layer installs (tk::InstallOrdoDialogs);
// with no hook installed the prompt counts as cancelled, so a program
// without windows never blocks on one.
//
// TPasswordDialogModel is the password window's behaviour over a session:
// the edit's text, the enable rules of the Add, Remove and OK buttons and
// the five handlers. The window shows it; tests drive it without one.

#include <functional>
#include <string>
#include <string_view>

namespace ordo {

class TOrdoSession;

using TPasswordDialogHook = std::function<bool(TOrdoSession& session)>;
using TLoginDialogHook = std::function<bool(std::string& user, std::string& password)>;

// Install a hook (an empty one uninstalls); the previous hook is returned.
TPasswordDialogHook SetPasswordDialogHook(TPasswordDialogHook hook);
TLoginDialogHook SetLoginDialogHook(TLoginDialogHook hook);

bool PasswordDialog(TOrdoSession& session);
bool LoginDialog(std::string& user, std::string& password);

class TPasswordDialogModel {
 public:
  explicit TPasswordDialogModel(TOrdoSession& session) : session_(session) {}

  TOrdoSession& Session() const { return session_; }
  const std::string& Text() const { return text_; }
  bool PasswordAdded() const { return passwordAdded_; }
  // The enable states the window shows.
  bool AddEnabled() const { return !text_.empty(); }
  bool RemoveEnabled() const { return !text_.empty(); }
  bool OKEnabled() const { return !text_.empty() || passwordAdded_; }
  bool RemoveAllEnabled() const { return true; }

  // The edit's text changed.
  void EditChange(std::string_view text) { text_ = std::string(text); }
  // Adds the edit's text to the session's passwords and clears the edit.
  void AddButtonClick();
  // Removes the edit's text from the session's passwords and clears it.
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  // Adds the edit's text (an empty one the engine ignores); the window then
  // closes with the OK result.
  void OKButtonClick();

 private:
  TOrdoSession& session_;
  std::string text_;
  bool passwordAdded_ = false;
};

}  // namespace ordo
