/*
 * Plays a queued list of socket steps against a client over loopback, and builds and takes apart
 * the frames those steps exchange. The constructor binds the listener, so the port is known before
 * the thread exists; the chained step methods fill steps_, and Run passes them one by one to
 * RunStep. The script thread owns connection_ until it is joined, while received_ and failures_
 * are shared with the test's thread under mutex_. Steps must be added before Start, because steps_
 * has no lock.
 */
#include "engine/cursor/testing/fake_table_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace ordo::test {

namespace {

// The lowest byte comes first whatever the host's byte order: LeU16(0x1234) gives 34 12, and
// LeI64(-1) gives eight FF bytes.
template <class T>
std::string Le(T value) {
  std::string bytes(sizeof(T), '\0');
  auto bits = static_cast<uint64_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// Folds from the byte at at + 3 down to at, so 0A 00 00 00 reads as 10. There is no bounds check:
// the caller makes sure four bytes are there.
uint32_t U32At(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// A zlib stream does not tell its inflated size, so the buffer starts at eight times the input (at
// least 1024) and grows fourfold while zlib finds it too small.
std::string Inflate(std::string_view bytes) {
  std::string out(std::max<size_t>(bytes.size() * 8, 1024), '\0');
  for (;;) {
    // uncompress reads size as the capacity and overwrites it with the length produced, so it is
    // set anew on each pass.
    uLongf size = static_cast<uLongf>(out.size());
    const int rc =
        uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    if (rc == Z_OK) {
      out.resize(size);
      return out;
    }
    // An error other than a short buffer is final, and so is a buffer already past 64 MiB; both
    // give an empty string.
    if (rc != Z_BUF_ERROR || out.size() > (64u << 20)) return {};
    out.resize(out.size() * 4);
  }
}

using TClock = std::chrono::steady_clock;

}  // namespace

std::string LeU8(uint8_t value) {
  return Le(value);
}
std::string LeU16(uint16_t value) {
  return Le(value);
}
std::string LeU32(uint32_t value) {
  return Le(value);
}
std::string LeI64(int64_t value) {
  return Le(value);
}

std::string Deflate(std::string_view bytes) {
  // compressBound is the worst case for this input, so one call is enough; compress2 then lowers
  // size to the bytes written.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

std::string RawFrame(uint32_t totalLength, uint16_t code, uint32_t bodyLength,
                     std::string_view body) {
  return LeU32(totalLength) + LeU16(code) + LeU32(bodyLength) + std::string(body);
}

std::string Frame(uint16_t code, const std::vector<std::string>& params, bool compressed) {
  std::string body;
  for (const std::string& param : params)
    body += LeU32(static_cast<uint32_t>(param.size())) + param;
  // The joined body is deflated with its counts inside, so bodyLength below counts compressed
  // bytes.
  if (compressed) body = Deflate(body);
  const auto bodyLength = static_cast<uint32_t>(body.size());
  // The ten bytes are the header (4 + 2 + 4), which the total includes: Frame(0, {LeU32(7)}) has a
  // body of 8 bytes and a total of 18.
  return RawFrame(bodyLength + 10, code, bodyLength, body);
}

std::string Frame(uint16_t code, std::initializer_list<std::string> params, bool compressed) {
  return Frame(code, std::vector<std::string>(params), compressed);
}

bool SplitFrame(std::string_view frame, bool compressed, uint16_t& code,
                std::vector<std::string>& params) {
  params.clear();
  // The size test comes first because U32At reads as far as byte 9. An 18-byte frame must hold 18
  // at offset 0 and 8 at offset 6.
  if (frame.size() < 10 || U32At(frame, 0) != frame.size() ||
      U32At(frame, 6) != frame.size() - 10) {
    return false;
  }
  code =
      static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) | static_cast<uint8_t>(frame[5]) << 8);
  std::string body(frame.substr(10));
  if (compressed && !body.empty()) body = Inflate(body);
  size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4) return false;
    const uint32_t count = U32At(body, at);
    // Written as a subtraction so that a huge count cannot wrap the sum; the check before it keeps
    // the left side from going below zero.
    if (body.size() - at - 4 < count) return false;
    params.push_back(body.substr(at + 4, count));
    at += 4 + count;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Server
// ---------------------------------------------------------------------------

TFakeTableServer::TFakeTableServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
  // reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0) {
    Fail("cannot listen on 127.0.0.1");
    return;
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

TFakeTableServer::~TFakeTableServer() {
  // stop_ must be set before the join, so that a script waiting for the client ends within about
  // 50 ms. The sockets are closed after it, when the thread no longer uses them.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  CloseConnection(false);
  if (listener_ >= 0) close(listener_);
}

TFakeTableServer& TFakeTableServer::Add(TKind kind, std::string bytes, std::function<void()> step) {
  steps_.push_back({kind, std::move(bytes), std::move(step)});
  return *this;
}

TFakeTableServer& TFakeTableServer::Accept() {
  return Add(TKind::Accept);
}
TFakeTableServer& TFakeTableServer::Expect(std::string frame) {
  return Add(TKind::Expect, std::move(frame));
}
TFakeTableServer& TFakeTableServer::ReceiveAny() {
  return Add(TKind::ReceiveAny);
}
TFakeTableServer& TFakeTableServer::Send(std::string bytes) {
  return Add(TKind::Send, std::move(bytes));
}
TFakeTableServer& TFakeTableServer::Close() {
  return Add(TKind::Close);
}
TFakeTableServer& TFakeTableServer::Reset() {
  return Add(TKind::Reset);
}
TFakeTableServer& TFakeTableServer::Stall() {
  return Add(TKind::Stall);
}
TFakeTableServer& TFakeTableServer::ExpectClosed() {
  return Add(TKind::ExpectClosed);
}
TFakeTableServer& TFakeTableServer::Do(std::function<void()> step) {
  return Add(TKind::Do, {}, std::move(step));
}

void TFakeTableServer::Start() {
  thread_ = std::thread([this] { Run(); });
}

bool TFakeTableServer::Finish() {
  // After the join the failures are final. Without a running thread, as on a second call, this
  // goes straight to the answer.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_.empty();
}

std::vector<std::string> TFakeTableServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> TFakeTableServer::Failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::string TFakeTableServer::Report() const {
  // The vectors are read directly, since Received() or Failures() would lock the same
  // non-recursive mutex again.
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream text;
  for (const std::string& failure : failures_) text << "server: " << failure << "\n";
  text << "frames received (codes):";
  for (const std::string& frame : received_) {
    text << " "
         << (frame.size() >= 6
                 ? (static_cast<uint8_t>(frame[4]) | static_cast<uint8_t>(frame[5]) << 8)
                 : -1);
  }
  return text.str();
}

// Takes mutex_, so the caller must not hold it; ReadFrame locks only after its last possible Fail.
void TFakeTableServer::Fail(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(std::move(text));
}

void TFakeTableServer::CloseConnection(bool reset) {
  if (connection_ < 0) return;
  if (reset) {
    // Lingering with a zero timeout makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger option{1, 0};
    setsockopt(connection_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  close(connection_);
  // The -1 marks the connection as gone, so a repeated call returns at once and ReadFrame reports
  // an end.
  connection_ = -1;
}

void TFakeTableServer::Run() {
  for (size_t i = 0; i < steps_.size() && !stop_; ++i) {
    if (!RunStep(steps_[i])) {
      Fail("the script stopped at step " + std::to_string(i + 1));
      break;
    }
  }
  // Closing here lets the client see an end even when the script broke off early.
  CloseConnection(false);
}

// Waits for fd to be readable; false when the step's time ran out or the
// server stops.
static bool WaitReadable(int fd, TClock::time_point deadline, const std::atomic<bool>& stop) {
  while (!stop) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 50 ms so that stop_ is noticed: 120 ms left become about 50, 50
    // and 20. An interrupted poll is simply tried again until the deadline.
    const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50)));
    if (r > 0) return true;
  }
  return false;
}

bool TFakeTableServer::ReadExactly(char* destination, size_t count, bool& ended) {
  // One deadline covers all count bytes, so a client sending them singly cannot stretch the wait.
  const auto deadline = TClock::now() + std::chrono::milliseconds(StepTimeoutMs);
  size_t done = 0;
  while (done < count) {
    if (!WaitReadable(connection_, deadline, stop_)) return false;
    const ssize_t n = recv(connection_, destination + done, count - done, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // ended, while a timeout leaves ended false.
    if (n <= 0) {
      ended = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TFakeTableServer::ReadFrame(bool& ended) {
  ended = false;
  if (connection_ < 0) {
    ended = true;
    return {};
  }
  char head[4];
  if (!ReadExactly(head, 4, ended)) return {};
  const uint32_t total = U32At(std::string_view(head, 4), 0);
  // Ten is a header alone; a total below 4 would also wrap total - 4 further down. The upper bound
  // keeps a garbage length from allocating up to 4 GiB.
  if (total < 10 || total > (64u << 20)) {
    Fail("a frame with total length " + std::to_string(total));
    ended = true;
    return {};
  }
  std::string frame(total, '\0');
  // The length bytes already read go back in front, so the kept frame is whole and comparable with
  // what Frame builds.
  std::memcpy(frame.data(), head, 4);
  if (!ReadExactly(frame.data() + 4, total - 4, ended)) {
    if (!ended) Fail("a frame cut short");
    return {};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(frame);
  return frame;
}

bool TFakeTableServer::RunStep(const TStep& step) {
  bool ended = false;
  switch (step.Kind) {
    case TKind::Accept: {
      // connection_ holds one socket, so one left from an earlier Accept is closed before waiting
      // for the next.
      CloseConnection(false);
      const auto deadline = TClock::now() + std::chrono::milliseconds(StepTimeoutMs);
      if (!WaitReadable(listener_, deadline, stop_)) {
        Fail("no connection came");
        return false;
      }
      connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      return connection_ >= 0;
    }
    case TKind::Expect: {
      const std::string frame = ReadFrame(ended);
      if (frame.empty()) {
        Fail(ended ? "the connection ended where a frame was expected"
                   : "no frame came where one was expected");
        return false;
      }
      if (frame != step.Bytes) {
        uint16_t code = 0, expected = 0;
        std::vector<std::string> params;
        // Split only to name both codes in the message. The code is in the header, so a compressed
        // body need not be inflated.
        SplitFrame(frame, false, code, params);
        SplitFrame(step.Bytes, false, expected, params);
        Fail("frame of code " + std::to_string(code) + " (" + std::to_string(frame.size()) +
             " bytes) differs from the expected frame of code " + std::to_string(expected) + " (" +
             std::to_string(step.Bytes.size()) + " bytes)");
        return false;
      }
      return true;
    }
    case TKind::ReceiveAny:
      if (ReadFrame(ended).empty()) {
        Fail("no frame came");
        return false;
      }
      return true;
    case TKind::Send: {
      size_t done = 0;
      // send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL makes a
      // vanished client an error result rather than a SIGPIPE that would end the test process.
      while (done < step.Bytes.size()) {
        const ssize_t n =
            send(connection_, step.Bytes.data() + done, step.Bytes.size() - done, MSG_NOSIGNAL);
        // The client may have gone: what it never reads is its business.
        if (n <= 0) return true;
        done += static_cast<size_t>(n);
      }
      return true;
    }
    case TKind::Close:
      CloseConnection(false);
      return true;
    case TKind::Reset:
      CloseConnection(true);
      return true;
    case TKind::Stall:
      // Frames are taken and left unanswered until the client gives up.
      for (;;) {
        // Each frame taken starts a new wait, so the timeout measures silence and not the whole
        // stall.
        const std::string frame = ReadFrame(ended);
        if (ended) return true;
        if (frame.empty()) {
          Fail("the client did not give up while the server stalled");
          return false;
        }
      }
    case TKind::ExpectClosed: {
      const std::string frame = ReadFrame(ended);
      if (!frame.empty()) {
        Fail("a frame came where the client should have closed");
        return false;
      }
      // An empty frame with ended still false means that the wait ran out with the connection
      // open.
      if (!ended) {
        Fail("the client did not close the connection");
        return false;
      }
      return true;
    }
    case TKind::Do:
      // mutex_ is not held here, so the function may call Received() or Report(); Finish() would
      // make the thread join itself.
      step.Function();
      return true;
  }
  return false;
}

}  // namespace ordo::test
