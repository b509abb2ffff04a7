// The TCP client against listening sockets of the test on 127.0.0.1: name
// and address resolution, pieces, waits that run out, a closed or reset peer,
// and failing kernel calls through the OS-call seam.
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/testing/os_faults.h"

namespace platform {
namespace {

using test::TOsCall;
using test::TScopedOsFaults;

// Ample for a loopback transfer, so it only runs out when something is stuck; the tests that
// expect a timeout pass 300 or 100 instead.
constexpr int32_t kWaitMs = 5000;

// A listening socket on 127.0.0.1 with an ephemeral port.
class TListener {
 public:
  explicit TListener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
    // The bind left sin_port at 0, so the kernel chose a free port, and the address has to be read
    // back to learn which one.
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~TListener() {
    for (int fd : accepted_) close(fd);
    close(fd_);
  }
  std::string Port() const { return std::to_string(port_); }
  // Blocks until a connection is queued. The listener owns the descriptor and closes it in its
  // destructor, so a test must not close it.
  int Accept() {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    accepted_.push_back(fd);
    return fd;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// A single recv may give fewer bytes than asked, so it loops until count is reached. A closed peer
// or an error ends it early with a shorter string, which then fails the caller's comparison.
std::string ReadExactly(int fd, size_t count) {
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    const ssize_t n = recv(fd, bytes.data() + done, count - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

TEST(TcpClientTest, ConnectsByAddressOrNameAndMovesBytesBothWays) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TListener listener;
    TTcpClient client;
    ASSERT_TRUE(client.Open(host, listener.Port(), kWaitMs));
    EXPECT_TRUE(client.IsConnected());
    // Open succeeds before this call because the kernel completes the connection in the listen
    // queue; that lets one thread play both sides.
    const int server = listener.Accept();
    EXPECT_EQ(client.SendPiece("pregunta", 8, kWaitMs), 8);
    EXPECT_EQ(ReadExactly(server, 8), "pregunta");
    ASSERT_EQ(send(server, "respuesta", 9, 0), 9);
    char reply[16] = {};
    EXPECT_EQ(client.ReceivePiece(reply, sizeof reply, kWaitMs), 9);
    EXPECT_EQ(std::string(reply, 9), "respuesta");
  }
}

TEST(TcpClientTest, PiecesNeverExceedSixtyFourKilobytes) {
  TListener listener;
  TTcpClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", listener.Port(), kWaitMs));
  const int server = listener.Accept();
  // Three full pieces hold 196608 bytes, so 200000 takes at least four sends and as many receives.
  std::string big(200000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The server echoes everything from a thread of its own.
  std::thread echo([&] {
    // Reading everything before answering lets the client finish its send loop without receiving;
    // echoing piece by piece could leave both sides waiting on full buffers.
    const std::string got = ReadExactly(server, big.size());
    send(server, got.data(), got.size(), MSG_NOSIGNAL);
  });
  size_t sent = 0;
  while (sent < big.size()) {
    const int64_t n = client.SendPiece(big.data() + sent, big.size() - sent, kWaitMs);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 65536);
    sent += static_cast<size_t>(n);
  }
  std::string echoed(big.size(), '\0');
  size_t received = 0;
  while (received < big.size()) {
    const int64_t n = client.ReceivePiece(echoed.data() + received, big.size(), kWaitMs);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 65536);
    received += static_cast<size_t>(n);
  }
  echo.join();
  EXPECT_EQ(echoed, big);
}

TEST(TcpClientTest, ResolutionAndConnectionFailuresAnswerFalseWithTheirError) {
  TTcpClient client;
  // An unknown service name is a resolver failure (a negative EAI_ code).
  EXPECT_FALSE(client.Open("127.0.0.1", "no-such-service-here", kWaitMs));
  EXPECT_LT(GetSocketLastError(), 0);
  // A known service name is resolved to its port (7, where nothing listens).
  EXPECT_FALSE(client.Open("127.0.0.1", "echo", kWaitMs));
  EXPECT_EQ(GetSocketLastError(), ECONNREFUSED);
  EXPECT_FALSE(client.IsConnected());
}

TEST(TcpClientTest, AConnectionThatIsNotAcceptedEndsAfterTheTimeout) {
  // Backlog 0 and nothing accepted: once the queue is full, further
  // connection requests are dropped and the connect waits.
  TListener listener(0);
  // The clients that do connect stay open in the vector and keep their places in the queue, so a
  // later one finds it full.
  std::vector<TTcpClient> queued(4);
  bool timedOut = false;
  for (TTcpClient& client : queued) {
    if (!client.Open("127.0.0.1", listener.Port(), 300)) {
      timedOut = true;
      break;
    }
  }
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(GetSocketLastError(), ETIMEDOUT);
}

TEST(TcpClientTest, AStalledPeerEndsTheWaitAndAClosedPeerReadsAsZero) {
  TListener listener;
  TTcpClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", listener.Port(), kWaitMs));
  const int server = listener.Accept();
  char byte = 0;
  // The server has sent nothing, so the 100 ms run out: -1 with ETIMEDOUT, as distinct from the 0
  // of a closed peer.
  EXPECT_EQ(client.ReceivePiece(&byte, 1, 100), -1);
  EXPECT_EQ(GetSocketLastError(), ETIMEDOUT);
  EXPECT_FALSE(client.IsConnected());
  // A broken connection refuses further transfers without touching the socket.
  EXPECT_EQ(client.SendPiece("x", 1, kWaitMs), -1);

  // Open drops the old descriptor and clears the broken mark, so the same object can connect
  // again.
  ASSERT_TRUE(client.Open("127.0.0.1", listener.Port(), kWaitMs));
  const int second = listener.Accept();
  // Ends the server's sending side while its descriptor stays open; the client reads that as the
  // end of the stream.
  shutdown(second, SHUT_WR);
  EXPECT_EQ(client.ReceivePiece(&byte, 1, kWaitMs), 0);
  EXPECT_FALSE(client.IsConnected());
  (void)server;
}

TEST(TcpClientTest, SendingToAResetPeerFailsWithoutKillingTheProcess) {
  // The default action of SIGPIPE would end the test binary.
  struct sigaction previous {};
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dflt, &previous);
  TListener listener;
  TTcpClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", listener.Port(), kWaitMs));
  const int server = listener.Accept();
  linger reset{1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  shutdown(server, SHUT_RDWR);
  const std::string block(65536, 'r');
  int64_t n = 1;
  // The first sends can succeed, because the kernel accepts the bytes before the peer's answer to
  // them arrives. The loop therefore goes on until one fails, at most 100 times.
  for (int i = 0; i < 100 && n > 0; ++i) n = client.SendPiece(block.data(), block.size(), kWaitMs);
  EXPECT_EQ(n, -1);
  // Which of the two errors is seen depends on timing, so either passes.
  EXPECT_TRUE(GetSocketLastError() == EPIPE || GetSocketLastError() == ECONNRESET)
      << GetSocketLastError();
  EXPECT_FALSE(client.IsConnected());
  // The signal's disposition belongs to the whole process, so it is put back for the tests that
  // follow.
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(TcpClientTest, FailingKernelCallsBreakTheConnectionAndInterruptionsAreRepeated) {
  // Each case injects one fault into one transfer. Expected is the transfer's result, and Error is
  // compared only when that is negative. The interrupted cases expect all 4 bytes, because the
  // client repeats the call; a send that moves nothing must come out as -1 with EPIPE, not as 0.
  struct TCase {
    const char* Name;
    test::TOsFault Fault;
    bool Sending;
    int64_t Expected;
    int Error;
  };
  const TCase cases[] = {
      {"send moves nothing", {TOsCall::Send, 0, 0, 1, 0}, true, -1, EPIPE},
      {"send fails", {TOsCall::Send, ECONNRESET}, true, -1, ECONNRESET},
      {"send interrupted", {TOsCall::Send, EINTR}, true, 4, 0},
      {"poll fails", {TOsCall::Poll, ENOMEM}, true, -1, ENOMEM},
      {"poll interrupted", {TOsCall::Poll, EINTR}, false, 4, 0},
      {"recv fails", {TOsCall::Recv, EIO}, false, -1, EIO},
      {"recv interrupted", {TOsCall::Recv, EINTR}, false, 4, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListener listener;
    TTcpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", listener.Port(), kWaitMs));
    const int server = listener.Accept();
    // Queued beforehand so that the receiving cases find data at once; the sending cases leave it
    // unread.
    ASSERT_EQ(send(server, "dato", 4, 0), 4);
    SetSocketLastError(0);
    char buffer[8] = {};
    int64_t n;
    {
      // Installed only after Open, whose connect may poll through the same seam and would use up
      // the fault meant for the transfer.
      TScopedOsFaults faults;
      faults.Add(c.Fault);
      n = c.Sending ? client.SendPiece("dato", 4, kWaitMs)
                    : client.ReceivePiece(buffer, sizeof buffer, kWaitMs);
      // Exactly one injection shows that the fault was really met and, in the interrupted cases,
      // that the repeated call reached the kernel.
      EXPECT_EQ(faults.Injected(c.Fault.Call), 1);
    }
    EXPECT_EQ(n, c.Expected);
    EXPECT_EQ(client.IsConnected(), c.Expected > 0);
    if (c.Expected < 0) {
      EXPECT_EQ(GetSocketLastError(), c.Error);
    }
  }
}

}  // namespace
}  // namespace platform
