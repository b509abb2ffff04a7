#pragma once
// The engine's prompts as windows: InstallOrdoDialogs makes the session's
// password prompt show TOrdoPasswordDialog and its remote login prompt show
// TRemoteLoginDialog. The program calls it once its application object
// exists; without it the prompts count as cancelled.

namespace tk {

void InstallOrdoDialogs();

}  // namespace tk
