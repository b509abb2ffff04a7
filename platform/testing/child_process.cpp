/*
 * Runs a forked copy of the test process that carries out file commands on request, so that tests
 * can have a second process holding handles and locks. Commands and replies are single lines over
 * a socket pair: the parent's Send writes one, ChildMain splits it into words, runs it and answers
 * with a line, and Receive collects that. Once the child is found gone or is ended, Reap clears
 * the parent's state and later calls answer "dead" without touching a process.
 */
#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace platform::test {
namespace {

// The child's end of the command channel.
constexpr int kChannel = 3;

// Words are cut at any white space, so a path or a text to write cannot contain blanks. An empty
// line gives no words and is answered "err unknown" unless the extra handler takes it.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Reads the stored error, so it has to come straight after the failing call, before another one
// can replace it.
std::string Err() {
  return "err " + std::to_string(GetOSLastError());
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL: a peer that is gone gives EPIPE, never a SIGPIPE that
    // would end the test process.
    ssize_t r = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// The child's command loop; never returns.
[[noreturn]] void ChildMain(const TChildProcess::Handler& extra) {
  std::map<int, DiskHandle> handles;
  int next = 1;
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t newline;
    // One read may bring part of a command or several; what follows the newline stays in buffer
    // for the next round.
    while ((newline = buffer.find('\n')) == std::string::npos) {
      ssize_t r = ::read(kChannel, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) _exit(0);  // the parent is gone
      buffer.append(chunk, static_cast<size_t>(r));
    }
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    std::vector<std::string> w = Split(line);
    std::string reply = "err unknown";
    try {
      const std::string cmd = w.empty() ? std::string() : w[0];
      // Numbers a new handle for later commands: "ok <n>", or the error.
      auto keep = [&](DiskHandle h) {
        if (h == kInvalidDiskHandle) return Err();
        handles[next] = h;
        return "ok " + std::to_string(next++);
      };
      // An unknown number becomes the invalid handle, which is handed to the file call as it is. A
      // word that is not a number throws, and the catch below turns that into an error reply.
      auto handle = [&](size_t i) {
        auto it = handles.find(std::stoi(w.at(i)));
        return it == handles.end() ? kInvalidDiskHandle : it->second;
      };
      if (cmd == "exit") {
        // Answers before leaving, since Exit waits for this "ok" before it collects the status.
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        WriteAll(kChannel, "ok\n");
        _exit(0);
      } else if (cmd == "ping") {
        reply = "ok";
      } else if (cmd == "sleep" && w.size() >= 2) {
        SleepMs(static_cast<uint32_t>(std::stoul(w[1])));
        reply = "ok";
      } else if (cmd == "open" && w.size() >= 3) {
        uint32_t mode = (w.size() >= 4 && w[3] == "readonly") ? fmOpenRead : fmOpenReadWrite;
        mode |= w[2] == "shared" ? fmShareDenyNone : fmShareExclusive;
        reply = keep(OpenDiskFile(w[1], mode));
      } else if (cmd == "create" && w.size() >= 2) {
        reply = keep(CreateDiskFile(w[1]));
      } else if (cmd == "close" && w.size() >= 2) {
        int id = std::stoi(w[1]);
        auto it = handles.find(id);
        if (it == handles.end()) {
          reply = "err " + std::to_string(EBADF);
        } else {
          reply = CloseDiskFile(it->second) ? "ok" : Err();
          // The number is dropped even when closing failed; numbers are not reused, so a later
          // command with it finds no handle.
          handles.erase(it);
        }
      } else if ((cmd == "lock" || cmd == "unlock") && w.size() >= 4) {
        int64_t offset = std::stoll(w[2]), length = std::stoll(w[3]);
        bool ok = cmd == "lock" ? LockDiskRange(handle(1), offset, length)
                                : UnlockDiskRange(handle(1), offset, length);
        reply = ok ? "ok" : Err();
      } else if (cmd == "read" && w.size() >= 4) {
        int32_t count = std::stoi(w[3]);
        // A negative count must not become a huge size here; the buffer is then empty, while the
        // call still gets the count as given.
        std::string data(static_cast<size_t>(count > 0 ? count : 0), '\0');
        int32_t got = ReadDiskFileAt(handle(1), std::stoll(w[2]), data.data(), count);
        if (got < 0) {
          reply = Err();
        } else {
          data.resize(static_cast<size_t>(got));
          // The parent takes a reply up to its first newline, so the bytes read should not contain
          // one.
          reply = "ok " + data;
        }
      } else if (cmd == "write" && w.size() >= 4) {
        int32_t put = WriteDiskFileAt(handle(1), std::stoll(w[2]), w[3].data(),
                                      static_cast<int32_t>(w[3].size()));
        reply = put < 0 ? Err() : "ok " + std::to_string(put);
      } else if (cmd == "delete" && w.size() >= 2) {
        reply = DeleteDiskFile(w[1]) ? "ok" : Err();
      } else if (cmd == "rename" && w.size() >= 3) {
        reply = MoveDiskFile(w[1], w[2]) ? "ok" : Err();
      } else if (extra) {
        reply = extra(w);
      }
    } catch (const std::exception& e) {
      reply = std::string("err exception ") + e.what();
    }
    reply += '\n';
    if (!WriteAll(kChannel, reply)) _exit(0);
  }
}

}  // namespace

TChildProcess::TChildProcess(Handler extra) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    // Child: keep only stdio and its end of the channel, as descriptor 3, so
    // it holds none of the parent's files or locks.
    int mine = fcntl(channel[1], F_DUPFD_CLOEXEC, 10);
    // The copy at 10 or above can never be descriptor 3 itself, so dup2 makes a real duplicate,
    // without the close-on-exec flag.
    if (mine < 0 || dup2(mine, kChannel) < 0) _exit(127);
    // This also closes the parent's end of the pair. If the child kept that open, its read would
    // never report the end of the stream when the parent dies.
    close_range(kChannel + 1, ~0U, 0);
    ChildMain(extra);
  }
  ::close(channel[1]);
  if (pid < 0) {
    ::close(channel[0]);
    return;
  }
  pid_ = pid;
  // With the child's end closed on this side, a read here gives 0 as soon as the child has ended.
  channel_ = channel[0];
}

TChildProcess::~TChildProcess() {
  Kill();
}

// After "timeout" the reply is still due and would be taken for the answer to the next command, so
// collect it with Receive first.
std::string TChildProcess::Call(const std::string& command, int timeoutMs) {
  if (!Send(command)) return "dead";
  return Receive(timeoutMs);
}

bool TChildProcess::Send(const std::string& command) {
  if (pid_ <= 0) return false;
  if (WriteAll(channel_, command + "\n")) return true;
  Lost();
  return false;
}

std::string TChildProcess::Lost() {
  // The channel is closed only when the child ends: reap it, so its id is
  // never signalled again.
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reap();
  return "dead";
}

std::string TChildProcess::Receive(int timeoutMs) {
  if (pid_ <= 0) return "dead";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked at before the deadline, so a line that has already arrived is returned even with a
    // timeout of 0.
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Worked out anew on each pass, so interruptions and partial lines do not lengthen the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return "timeout";
    pollfd p{channel_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // When the poll runs out, the next pass finds no time left and answers "timeout".
    if (r <= 0) continue;
    char chunk[4096];
    ssize_t got = ::read(channel_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Lost();
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

// Does not wait for the child itself: callers run waitpid first. The -1 in pid_ is what turns
// later calls away and keeps a signal from reaching a reused id.
void TChildProcess::Reap() {
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
  pid_ = -1;
}

void TChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  // SIGKILL cannot be caught, so this wait ends; without it the child would remain as a zombie.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reap();
}

// Gives the child's exit status, 0 after the "exit" command, or -1 when there is no child, the
// reply is not "ok" or a signal ended it.
int TChildProcess::Exit() {
  if (pid_ <= 0) return -1;
  if (Call("exit") != "ok") {
    Kill();  // busy past the timeout, or gone meanwhile
    return -1;
  }
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  Reap();
  if (r < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::test
