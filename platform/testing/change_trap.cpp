/*
 * Replaces entries in a copy of the OS-call table with functions that first ask Trapped whether to
 * fail and otherwise pass the call on through the table saved at construction. Those functions
 * reach the counters through a global pointer, so the constructor fills the state before it
 * installs the table, and the destructor takes the table down before it frees the state.
 */
#include "platform/testing/change_trap.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/os_calls.h"

namespace platform::test {
namespace {

struct TrapState {
  OsCallTable previous{};
  std::atomic<int64_t> calls{0};
  int64_t at = 0;
  int action = TScopedChangeTrap::kKill;
  std::atomic<bool> fired{false};
};

TrapState* theTrap = nullptr;

// Counts one file-changing call; true when it must fail (errno set). A kill
// never returns.
bool Trapped(bool renameLike) {
  TrapState& s = *theTrap;
  // The atomic increment gives each call its own number even across threads, so at most one
  // matches. Numbers start at 1, which is why an at of 0 only counts.
  const int64_t n = ++s.calls;
  if (s.at == 0 || n != s.at) return false;
  if (s.action == TScopedChangeTrap::kKill) {
    ::kill(::getpid(), SIGKILL);
    // Keeps this thread from going on to the trapped call until the signal ends the process.
    for (;;) ::pause();
  }
  // A call other than a rename or link goes through here. The count has already passed at, so the
  // trap will not act later either and Fired stays false.
  if (s.action == EXDEV && !renameLike) return false;
  s.fired = true;
  errno = s.action;
  return true;
}

int TOpen(const char* path, int flags, mode_t mode) {
  // The flags are tested first because Trapped counts: a plain open must not use up a number.
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && Trapped(false)) return -1;
  return theTrap->previous.open(path, flags, mode);
}
ssize_t TWrite(int fd, const void* buffer, size_t count) {
  if (Trapped(false)) return -1;
  return theTrap->previous.write(fd, buffer, count);
}
ssize_t TPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (Trapped(false)) return -1;
  return theTrap->previous.pwrite(fd, buffer, count, offset);
}
int TFtruncate(int fd, off_t length) {
  if (Trapped(false)) return -1;
  return theTrap->previous.ftruncate(fd, length);
}
int TFdatasync(int fd) {
  if (Trapped(false)) return -1;
  return theTrap->previous.fdatasync(fd);
}
int TFsync(int fd) {
  if (Trapped(false)) return -1;
  return theTrap->previous.fsync(fd);
}
int TRenameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
               unsigned int flags) {
  if (Trapped(true)) return -1;
  return theTrap->previous.renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
int TLink(const char* oldpath, const char* newpath) {
  if (Trapped(true)) return -1;
  return theTrap->previous.link(oldpath, newpath);
}
int TUnlink(const char* path) {
  if (Trapped(false)) return -1;
  return theTrap->previous.unlink(path);
}

struct Installed {
  std::unique_ptr<TrapState> state;
  OsCallTable table{};
  std::unique_ptr<ScopedOsCalls> scope;
};
Installed* installed = nullptr;

}  // namespace

TScopedChangeTrap::TScopedChangeTrap(int64_t at, int action) {
  installed = new Installed;
  installed->state = std::make_unique<TrapState>();
  theTrap = installed->state.get();
  theTrap->previous = OsCalls();
  theTrap->at = at;
  theTrap->action = action;
  OsCallTable& t = installed->table;
  t = OsCalls();
  t.open = TOpen;
  t.write = TWrite;
  t.pwrite = TPwrite;
  t.ftruncate = TFtruncate;
  t.fdatasync = TFdatasync;
  t.fsync = TFsync;
  t.renameat2 = TRenameat2;
  t.link = TLink;
  t.unlink = TUnlink;
  installed->scope = std::make_unique<ScopedOsCalls>(t);
}

TScopedChangeTrap::~TScopedChangeTrap() {
  installed->scope.reset();
  theTrap = nullptr;
  delete installed;
  installed = nullptr;
}

int64_t TScopedChangeTrap::Calls() const {
  return theTrap->calls.load();
}

bool TScopedChangeTrap::Fired() const {
  return theTrap->fired.load();
}

}  // namespace platform::test
