/*
 * Chooses the dialogs for components without their own: the installed object, or a console form
 * while none is installed.
 */
#include "app/maint/backup_dialogs.h"

#include <atomic>
#include <cstdio>

namespace marvolen {

namespace {

class TConsoleBackupDialogs final : public TBackupDialogs {
 public:
  void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  bool ConfirmVolume(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    return false;
  }
  void ProcessMessages() override {}
};

TConsoleBackupDialogs& ConsoleDialogs() {
  static TConsoleBackupDialogs dialogs;
  return dialogs;
}

// Not owned: replacing or clearing the pointer deletes nothing. Being atomic, it can be read while
// another thread sets it.
std::atomic<TBackupDialogs*> installed{nullptr};

}  // namespace

TBackupDialogs& DefaultBackupDialogs() {
  TBackupDialogs* dialogs = installed.load();
  return dialogs ? *dialogs : ConsoleDialogs();
}

void SetDefaultBackupDialogs(TBackupDialogs* dialogs) {
  installed.store(dialogs);
}

}  // namespace marvolen
