#pragma once
// TTcpClient: one TCP connection from this process to a server, the socket
// under the engine's remote client.
//
// The descriptor is non-blocking from its creation; every wait is a poll()
// with a caller's timeout, so no call hangs longer than it was told to:
//  - Open resolves the host (a name or a numeric address) and the service (a
//    service name or a decimal port) with getaddrinfo and tries each address
//    it gives until one connects within the timeout;
//  - SendPiece and ReceivePiece wait for the socket to be ready, then move
//    at most kMaxPieceBytes bytes and answer how many moved.
// Sends use MSG_NOSIGNAL: a write to a connection the peer has closed or
// reset fails with EPIPE or ECONNRESET instead of killing the process.
//
// Contract: nothing raises. A failure answers false (Open) or a count <= 0
// (SendPiece, ReceivePiece: 0 means the peer closed the connection, -1 an
// error or a wait that ran out), stores the socket error of the failing
// call (last_error.h SetSocketLastError; ETIMEDOUT for a wait that ran out, a
// getaddrinfo failure as its negative EAI_ code) and marks the connection
// broken: IsConnected answers false until the next Open. Every kernel call
// goes through the OsCalls() seam and is repeated when it fails with EINTR.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class TTcpClient {
 public:
  // The most a single send or receive moves.
  static constexpr size_t kMaxPieceBytes = 65536;

  TTcpClient() = default;
  ~TTcpClient() { Close(); }
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  // Connects (closing a connection held before). timeoutMs bounds the
  // connection to each address tried.
  bool Open(std::string_view host, std::string_view service, int32_t timeoutMs);
  void Close() noexcept;

  // Open, and no send or receive has failed since.
  bool IsConnected() const { return fd_ >= 0 && !broken_; }
  int Descriptor() const { return fd_; }

  // Waits at most timeoutMs for room, then sends up to kMaxPieceBytes of
  // data. The bytes sent (> 0), or -1.
  int64_t SendPiece(const void* data, size_t count, int32_t timeoutMs);
  // Waits at most timeoutMs for data, then receives up to kMaxPieceBytes.
  // The bytes received (> 0), 0 when the peer closed, or -1.
  int64_t ReceivePiece(void* data, size_t count, int32_t timeoutMs);

 private:
  // Polls for the events until timeoutMs after start; true when ready,
  // false (error stored, connection broken) otherwise.
  bool Wait(short events, uint64_t start, int32_t timeoutMs);
  int64_t Fail(int error);

  int fd_ = -1;
  bool broken_ = false;
};

}  // namespace platform
