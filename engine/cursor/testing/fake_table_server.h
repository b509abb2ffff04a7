#pragma once
// A scripted table server for tests of the remote client, and frames built
// by hand.
//
// TFakeTableServer listens on 127.0.0.1 (an ephemeral port, Port()) and, on a
// thread of its own, plays a script given before Start(): accept a
// connection, expect exact frames, answer, call back, stall, close in the
// middle of a frame, reset the connection, send garbage. Every frame the
// client sends is kept in order (Received()), across connections, and every
// departure from the script is kept as a failure text (Failures()); Finish()
// waits for the script's end. Each step waits at most StepTimeoutMs for the
// client; a step that runs out is a failure and ends the script, so no test
// hangs. The server uses the kernel directly, never the platform's OS-call
// seam, so faults injected into the client do not reach it.
//
// Frames (Frame, Param, LeU16 ...) are built here independently of the code
// under test, straight from the protocol's parameter lists: a header (u32
// total length, u16 code, u32 body length), then each parameter as a u32
// count and its bytes; a compressed frame deflates the whole body with zlib
// at level 9.
//
// Example: a connect exchange, one request answered, then the end:
//   TFakeTableServer server;
//   server.Accept().Expect(connectFrame).Send(Frame(0, {LeU32(7), LeI64(31500)}))
//         .Expect(Frame(9, {})).Send(Frame(0, {})).ExpectClosed();
//   server.Start();
//   ... client works against server.Port() ...
//   EXPECT_TRUE(server.Finish()) << server.Report();

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ordo::test {

// Little-endian bytes of a number.
std::string LeU8(uint8_t value);
std::string LeU16(uint16_t value);
std::string LeU32(uint32_t value);
std::string LeI64(int64_t value);
// A frame: header and body of the parameters (each framed with its count).
std::string Frame(uint16_t code, std::initializer_list<std::string> params,
                  bool compressed = false);
std::string Frame(uint16_t code, const std::vector<std::string>& params, bool compressed = false);
// A frame whose header fields are given outright, for broken frames.
std::string RawFrame(uint32_t totalLength, uint16_t code, uint32_t bodyLength,
                     std::string_view body);
// zlib level 9 of bytes.
std::string Deflate(std::string_view bytes);
// The code and parameters of a frame the client sent (uncompressed, or
// inflated when compressed is set); false when it is not a whole frame.
bool SplitFrame(std::string_view frame, bool compressed, uint16_t& code,
                std::vector<std::string>& params);

class TFakeTableServer {
 public:
  TFakeTableServer();
  // Stops the script (closing every socket) and joins the thread.
  ~TFakeTableServer();
  TFakeTableServer(const TFakeTableServer&) = delete;
  TFakeTableServer& operator=(const TFakeTableServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }

  // --- Script steps, in order -------------------------------------------------
  // Waits for the next connection (the one before stays open until closed).
  TFakeTableServer& Accept();
  // Reads one frame and requires it to equal frame byte for byte.
  TFakeTableServer& Expect(std::string frame);
  // Reads one frame whatever it holds.
  TFakeTableServer& ReceiveAny();
  // Sends bytes as they are (a frame, part of one, garbage).
  TFakeTableServer& Send(std::string bytes);
  // Closes the connection (after whatever was sent).
  TFakeTableServer& Close();
  // Closes the connection with a reset (unread data discarded).
  TFakeTableServer& Reset();
  // Sends nothing until the client closes the connection; frames arriving
  // meanwhile are kept.
  TFakeTableServer& Stall();
  // Requires the client to close the connection without sending anything.
  TFakeTableServer& ExpectClosed();
  // Runs a function on the server's thread (a test's own step).
  TFakeTableServer& Do(std::function<void()> step);

  // Starts the thread; steps cannot be added afterwards.
  void Start();
  // Waits for the script to end (at most StepTimeoutMs per step); true when
  // it ran to its end without a failure.
  bool Finish();
  // Every frame received, in order.
  std::vector<std::string> Received() const;
  std::vector<std::string> Failures() const;
  // Failures and the codes of the frames received, for a test's message.
  std::string Report() const;

  int32_t StepTimeoutMs = 10000;

 private:
  enum class TKind { Accept, Expect, ReceiveAny, Send, Close, Reset, Stall, ExpectClosed, Do };
  struct TStep {
    TKind Kind;
    std::string Bytes;
    std::function<void()> Function;
  };

  TFakeTableServer& Add(TKind kind, std::string bytes = {}, std::function<void()> step = {});
  void Run();
  bool RunStep(const TStep& step);
  // Reads one whole frame; empty when the connection ended or the wait ran out
  // (ended tells which).
  std::string ReadFrame(bool& ended);
  bool ReadExactly(char* destination, size_t count, bool& ended);
  void Fail(std::string text);
  void CloseConnection(bool reset);

  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  std::vector<TStep> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::string> failures_;
};

}  // namespace ordo::test
