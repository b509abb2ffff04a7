#pragma once
// A second process for tests of sharing and locking between processes.
//
// TChildProcess forks the test process; the child closes every inherited
// descriptor except its command channel (so it holds none of the parent's files
// or locks) and then answers one command line at a time. Commands are words
// separated by single spaces; paths must not contain spaces. Each reply is one
// line: "ok", "ok <value>", or "err <errno>" (the OS error the platform layer
// stored for the failing call).
//
// Built-in commands (handles are small numbers the child gives out):
//   open <path> shared|exclusive [readonly]  -> ok <h>   OpenDiskFile
//   create <path>                             -> ok <h>   CreateDiskFile
//   close <h>                                 -> ok
//   lock <h> <offset> <length>                -> ok       LockDiskRange
//   unlock <h> <offset> <length>              -> ok       UnlockDiskRange
//   read <h> <offset> <count>                 -> ok <bytes read as text>
//   write <h> <offset> <text>                 -> ok <count written>
//   delete <path>                             -> ok       DeleteDiskFile
//   rename <path> <newpath>                   -> ok       MoveDiskFile
//   ping                                      -> ok       (the child is alive and holding)
//   sleep <ms>                                -> ok       (after holding that long)
//   exit                                      -> the child ends with status 0
// Any other command goes to the Extra handler given at construction (with
// the command split into words); without one it answers "err unknown".
// Rooms above the platform pass handlers to drive their own file objects.
//
// The child never outlives its TChildProcess: the destructor kills it.
// Create children before the test starts threads of its own: a fork copies
// only the calling thread, and a lock another thread held at that moment
// would stay taken in the child.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::test {

class TChildProcess {
 public:
  using Handler = std::function<std::string(const std::vector<std::string>& words)>;

  explicit TChildProcess(Handler extra = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Sends one command and waits (at most TimeoutMs) for its reply line;
  // "timeout" or "dead" when none comes.
  std::string Call(const std::string& command, int timeoutMs = 10000);
  // Send and Receive split a call, so the test can work while the child
  // does (e.g. Send("sleep 200"), Send("unlock 1 100 1"), then retry a lock
  // until the child lets go). Replies come back in command order.
  bool Send(const std::string& command);
  std::string Receive(int timeoutMs = 10000);
  // Kills the child with SIGKILL and reaps it.
  void Kill();
  // Asks the child to exit and reaps it; its exit status (-1 when it was
  // already gone or did not answer in time, in which case it is killed).
  int Exit();
  pid_t Pid() const noexcept { return pid_; }
  bool Alive() const noexcept { return pid_ > 0; }

 private:
  void Reap();
  std::string Lost();

  pid_t pid_ = -1;
  int channel_ = -1;  // a local stream socket to the child
  std::string pending_;
};

}  // namespace platform::test
