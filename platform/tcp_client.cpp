#include "platform/tcp_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/last_error.h"
#include "platform/os_calls.h"
#include "platform/process.h"

namespace platform {

namespace {

// Owns a getaddrinfo result list.
struct TAddressList {
  addrinfo* Head = nullptr;
  ~TAddressList() {
    if (Head != nullptr) freeaddrinfo(Head);
  }
};

// Milliseconds left of a wait that started at start and lasts timeoutMs.
int32_t Remaining(uint64_t start, int32_t timeoutMs) {
  const uint64_t spent = GetTickCount64() - start;
  if (timeoutMs <= 0 || spent >= static_cast<uint64_t>(timeoutMs)) return 0;
  return static_cast<int32_t>(static_cast<uint64_t>(timeoutMs) - spent);
}

// Connects a fresh non-blocking socket to one address within timeoutMs; the
// descriptor, or -1 with errno set.
int ConnectOne(const addrinfo& address, int32_t timeoutMs) {
  const int fd = OsCalls().socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return -1;
  int r = OsCalls().connect(fd, address.ai_addr, address.ai_addrlen);
  if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    const uint64_t start = GetTickCount64();
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      r = OsCalls().poll(&p, 1, Remaining(start, timeoutMs));
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      errno = ETIMEDOUT;
      r = -1;
    } else if (r > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      errno = error;
      r = error == 0 ? 0 : -1;
    }
  }
  if (r != 0) {
    const int error = errno;
    OsCalls().close(fd);
    errno = error;
    return -1;
  }
  // Requests and replies are small and answered at once: no coalescing delay.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

bool TTcpClient::Open(std::string_view host, std::string_view service, int32_t timeoutMs) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TAddressList list;
  const std::string hostText(host);
  const std::string serviceText(service);
  const int rc = getaddrinfo(hostText.c_str(), serviceText.c_str(), &hints, &list.Head);
  if (rc != 0) {
    SetSocketLastError(rc == EAI_SYSTEM ? errno : -std::abs(rc));
    return false;
  }
  int error = EHOSTUNREACH;
  for (const addrinfo* a = list.Head; a != nullptr; a = a->ai_next) {
    const int fd = ConnectOne(*a, timeoutMs);
    if (fd >= 0) {
      fd_ = fd;
      broken_ = false;
      return true;
    }
    error = errno;
  }
  SetSocketLastError(error);
  return false;
}

void TTcpClient::Close() noexcept {
  if (fd_ >= 0) OsCalls().close(fd_);
  fd_ = -1;
  broken_ = false;
}

int64_t TTcpClient::Fail(int error) {
  SetSocketLastError(error);
  broken_ = true;
  return -1;
}

bool TTcpClient::Wait(short events, uint64_t start, int32_t timeoutMs) {
  pollfd p{fd_, events, 0};
  for (;;) {
    const int r = OsCalls().poll(&p, 1, Remaining(start, timeoutMs));
    if (r > 0) return true;  // ready, or an error or hang-up the transfer reports
    if (r == 0) {
      Fail(ETIMEDOUT);
      return false;
    }
    if (errno != EINTR) {
      Fail(errno);
      return false;
    }
  }
}

int64_t TTcpClient::SendPiece(const void* data, size_t count, int32_t timeoutMs) {
  if (!IsConnected()) return Fail(ENOTCONN);
  const uint64_t start = GetTickCount64();
  const size_t n = std::min(count, kMaxPieceBytes);
  for (;;) {
    if (!Wait(POLLOUT, start, timeoutMs)) return -1;
    const ssize_t sent = OsCalls().send(fd_, data, n, MSG_NOSIGNAL);
    if (sent > 0) return sent;
    // A wake-up without room waits again, within the same time.
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Nothing moved although there was room: the connection is of no further
    // use (a count of 0 would make the caller loop).
    return Fail(sent == 0 ? EPIPE : errno);
  }
}

int64_t TTcpClient::ReceivePiece(void* data, size_t count, int32_t timeoutMs) {
  if (!IsConnected()) return Fail(ENOTCONN);
  const uint64_t start = GetTickCount64();
  const size_t n = std::min(count, kMaxPieceBytes);
  for (;;) {
    if (!Wait(POLLIN, start, timeoutMs)) return -1;
    const ssize_t received = OsCalls().recv(fd_, data, n, 0);
    if (received > 0) return received;
    if (received == 0) {
      Fail(ECONNRESET);
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(errno);
  }
}

}  // namespace platform
