/*
 * Puts a table of wrapper functions in place of the platform's kernel calls, so that a test can
 * make chosen calls fail, move fewer bytes or kill the process. Each wrapper first asks Decide,
 * which matches the call against the shared rules under one mutex; the wrapper then sets errno and
 * returns the failure value, or goes on to the real function. TScopedOsFaults resets rules and
 * counts before it installs the table, and takes the table out before it drops the rules.
 */
#include "platform/testing/os_faults.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/os_calls.h"

namespace platform::test {
namespace {

struct Rule {
  TOsFault Fault;
  // Calls of this kind since the rule was added, including those another rule acted on.
  int Seen = 0;
  int Acted = 0;
};

struct State {
  std::mutex mutex;
  std::vector<Rule> rules;
  // Indexed by TOsCall, so kCount must stay the last enumerator.
  int calls[static_cast<int>(TOsCall::kCount)] = {};
  int injected[static_cast<int>(TOsCall::kCount)] = {};
  bool active = false;
};

State& TheState() {
  // Never deleted, so a call made while static objects are being destroyed still finds a valid
  // mutex and rules.
  static State* state = new State;  // lives until exit
  return *state;
}

const OsCallTable& Real() {
  return DefaultOsCalls();
}

// Decides the fate of one call: -1 let it through, otherwise the errno to
// fail with; Short receives a byte limit for transfers (-1: none).
int Decide(TOsCall call, int64_t& shortCount) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  shortCount = -1;
  ++s.calls[static_cast<int>(call)];
  // Every rule counts every call of its kind; the first rule past its Skip
  // and not used up acts.
  Rule* acting = nullptr;
  for (Rule& rule : s.rules) {
    if (rule.Fault.Call != call) continue;
    // Seen++ stands first so that it runs for a used-up rule too. With Skip 1 and Times 1, the
    // first call compares 0 >= 1 and passes, the second compares 1 >= 1 and is acted on, and the
    // third passes because Acted is already 1.
    bool eligible =
        rule.Seen++ >= rule.Fault.Skip && (rule.Fault.Times < 0 || rule.Acted < rule.Fault.Times);
    // No break here: later rules must still count this call. Of two rules with Skip 0 and Times 1,
    // the first takes call one and the second takes call two.
    if (eligible && !acting) acting = &rule;
  }
  if (!acting) return -1;
  ++acting->Acted;
  ++s.injected[static_cast<int>(call)];
  if (acting->Fault.Kill) ::raise(SIGKILL);
  // A short count wins over Error. Returning -1 sends the wrapper on to the real call, with the
  // limit in shortCount.
  if (acting->Fault.ShortCount >= 0) {
    shortCount = acting->Fault.ShortCount;
    return -1;
  }
  return acting->Fault.Error;
}

// A macro because it has to return from the wrapper itself. It leaves shortCount declared in the
// wrapper's scope for Limit.
#define FAULT_OR(call, failValue)       \
  int64_t shortCount;                   \
  int error = Decide(call, shortCount); \
  if (error >= 0) {                     \
    errno = error;                      \
    return failValue;                   \
  }

// The smaller of the two, or count when there is no limit: for count 100, a shortCount of 10 gives
// 10, while 200 or -1 gives 100.
size_t Limit(size_t count, int64_t shortCount) {
  return shortCount >= 0 && static_cast<uint64_t>(shortCount) < count
             ? static_cast<size_t>(shortCount)
             : count;
}

int FOpen(const char* path, int flags, mode_t mode) {
  FAULT_OR(TOsCall::Open, -1);
  return Real().open(path, flags, mode);
}
// Written out without FAULT_OR, which would return before the real close and leak the descriptor.
// errno is set after that close, so the close cannot overwrite the injected error.
int FClose(int fd) {
  int64_t shortCount;
  int error = Decide(TOsCall::Close, shortCount);
  int r = Real().close(fd);  // the descriptor is released in any case
  if (error >= 0) {
    errno = error;
    return -1;
  }
  return r;
}
ssize_t FRead(int fd, void* buffer, size_t count) {
  FAULT_OR(TOsCall::Read, -1);
  return Real().read(fd, buffer, Limit(count, shortCount));
}
ssize_t FWrite(int fd, const void* buffer, size_t count) {
  FAULT_OR(TOsCall::Write, -1);
  return Real().write(fd, buffer, Limit(count, shortCount));
}
ssize_t FPread(int fd, void* buffer, size_t count, off_t offset) {
  FAULT_OR(TOsCall::Pread, -1);
  return Real().pread(fd, buffer, Limit(count, shortCount), offset);
}
ssize_t FPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  FAULT_OR(TOsCall::Pwrite, -1);
  return Real().pwrite(fd, buffer, Limit(count, shortCount), offset);
}
off_t FLseek(int fd, off_t offset, int whence) {
  FAULT_OR(TOsCall::Lseek, -1);
  return Real().lseek(fd, offset, whence);
}
int FFtruncate(int fd, off_t length) {
  FAULT_OR(TOsCall::Ftruncate, -1);
  return Real().ftruncate(fd, length);
}
int FFdatasync(int fd) {
  FAULT_OR(TOsCall::Fdatasync, -1);
  return Real().fdatasync(fd);
}
int FFsync(int fd) {
  FAULT_OR(TOsCall::Fsync, -1);
  return Real().fsync(fd);
}
int FFstat(int fd, struct stat* st) {
  FAULT_OR(TOsCall::Fstat, -1);
  return Real().fstat(fd, st);
}
int FStat(const char* path, struct stat* st) {
  FAULT_OR(TOsCall::Stat, -1);
  return Real().stat(path, st);
}
// A look-up in a folder counts and fails as a status call by name.
int FFstatat(int dirfd, const char* path, struct stat* st, int flags) {
  FAULT_OR(TOsCall::Stat, -1);
  return Real().fstatat(dirfd, path, st, flags);
}
int FLstat(const char* path, struct stat* st) {
  FAULT_OR(TOsCall::Lstat, -1);
  return Real().lstat(path, st);
}
int FFlock(int fd, int operation) {
  FAULT_OR(TOsCall::Flock, -1);
  return Real().flock(fd, operation);
}
int FFcntlLock(int fd, int command, struct flock* lock) {
  FAULT_OR(TOsCall::FcntlLock, -1);
  return Real().fcntl_lock(fd, command, lock);
}
int FRenameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
               unsigned int flags) {
  FAULT_OR(TOsCall::Renameat2, -1);
  return Real().renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
int FLink(const char* oldpath, const char* newpath) {
  FAULT_OR(TOsCall::Link, -1);
  return Real().link(oldpath, newpath);
}
int FUnlink(const char* path) {
  FAULT_OR(TOsCall::Unlink, -1);
  return Real().unlink(path);
}

int FSocket(int domain, int type, int protocol) {
  FAULT_OR(TOsCall::Socket, -1);
  return Real().socket(domain, type, protocol);
}
int FConnect(int fd, const struct sockaddr* address, socklen_t length) {
  FAULT_OR(TOsCall::Connect, -1);
  return Real().connect(fd, address, length);
}
int FPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  FAULT_OR(TOsCall::Poll, -1);
  return Real().poll(fds, count, timeoutMs);
}
ssize_t FSend(int fd, const void* buffer, size_t count, int flags) {
  FAULT_OR(TOsCall::Send, -1);
  return Real().send(fd, buffer, Limit(count, shortCount), flags);
}
ssize_t FRecv(int fd, void* buffer, size_t count, int flags) {
  FAULT_OR(TOsCall::Recv, -1);
  return Real().recv(fd, buffer, Limit(count, shortCount), flags);
}

#undef FAULT_OR

// Entries match the members of OsCallTable by position. Swapping two of the same signature, such
// as FFdatasync and FFsync, would still compile.
const OsCallTable kFaultTable = {
    &FOpen,      &FClose,  &FRead,   &FWrite,   &FPread, &FPwrite, &FLseek,     &FFtruncate,
    &FFdatasync, &FFsync,  &FFstat,  &FStat,    &FLstat, &FFlock,  &FFcntlLock, &FRenameat2,
    &FLink,      &FUnlink, &FSocket, &FConnect, &FPoll,  &FSend,   &FRecv,  &FFstatat,
};

// The seam replacement lives in static storage so ScopedOsCalls can point at
// it; one TScopedOsFaults at a time.
ScopedOsCalls* installed = nullptr;

}  // namespace

TScopedOsFaults::TScopedOsFaults() {
  State& s = TheState();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Thrown before anything is changed, so the object already living keeps its rules and counts.
    if (s.active) throw std::logic_error("only one TScopedOsFaults may live at a time");
    s.active = true;
    s.rules.clear();
    for (int& c : s.calls) c = 0;
    for (int& c : s.injected) c = 0;
  }
  installed = new ScopedOsCalls(kFaultTable);
}

TScopedOsFaults::~TScopedOsFaults() {
  // The table goes first and active is cleared last, so no new object can install its table while
  // this one is still in place.
  delete installed;
  installed = nullptr;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.rules.clear();
  s.active = false;
}

// Skip counts from this moment, not from construction: a rule with Skip 1 added after three writes
// acts on the fifth.
void TScopedOsFaults::Add(const TOsFault& fault) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.rules.push_back(Rule{fault});
}

// Only the rules go; the totals behind Calls and Injected stay.
void TScopedOsFaults::Clear() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.rules.clear();
}

int TScopedOsFaults::Calls(TOsCall call) const {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls[static_cast<int>(call)];
}

// Counts shortened transfers as well as failures, and a call that several rules match counts once.
int TScopedOsFaults::Injected(TOsCall call) const {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.injected[static_cast<int>(call)];
}

}  // namespace platform::test
