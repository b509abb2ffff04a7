/*
 * Registers two hooks that capture nothing: one passes the session through, the other passes both
 * strings by reference, so that the login window can fill the caller's variables.
 */
#include "toolkit/ui/ordo_dialogs/ordo_dialogs.h"

#include "engine/dataset/ordo_password_dialog.h"
#include "toolkit/ui/ordo_dialogs/ordo_password_dialog.h"
#include "toolkit/ui/ordo_dialogs/remote_login_dialog.h"

namespace tk {

void InstallOrdoDialogs() {
  ordo::SetPasswordDialogHook(
      [](ordo::TOrdoSession& session) { return ShowOrdoPasswordDialog(session); });
  ordo::SetLoginDialogHook([](std::string& user, std::string& password) {
    return ShowRemoteLoginDialog(user, password);
  });
}

}  // namespace tk
