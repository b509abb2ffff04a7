// What a remote browse costs on the wire: a client session reads 1,000
// records one by one (next record, read-ahead count 20) over loopback from
// a table server in this file that answers from a real local table of
// 1,000 records.
//  - remote_browse_bytes: the bytes that cross the socket both ways for
//    the browse (the move to the beginning and the 1,000 reads), bodies
//    uncompressed;
//  - remote_browse_round_trips: the requests the browse sends (the
//    read-ahead store serves 20 records per request);
//  - remote_browse_bytes_compressed: the same browse with compressed bodies.
// There is no SQLite like: SQLite has no client-server protocol.
//
// The server (one thread, one connection) answers only what the browse
// needs: connect, cursor create, open, close and free, the move to the
// beginning and next-record reads, each from its local cursor on the table.
// It keeps one cursor for its one client and serves the reads from that
// cursor's own position (the client's position parameters are read and
// passed over). Client and server take turns strictly (each waits for the
// other's message), so the two never run engine code at the same time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/files/compression.h"
#include "engine/files/file_list.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"

namespace {

using bench::Check;
using bench::Folder;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::TDataTable;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint32_t kRecords = 1'000;
constexpr uint32_t kReadAhead = 20;
constexpr uint32_t kSessionId = 7;
constexpr uint32_t kCursorHandle = 1;

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", ordo::eftString, 30},
                   {"CIUDAD", ordo::eftString, 20},
                   {"CANTIDAD", ordo::eftInteger},
                   {"NOTAS", ordo::eftBlob, 0, ordo::efsMemo}};
  return layout;
}

TRecordValues RowOf(uint32_t i) {
  return {"Tema numero " + std::to_string(i), "Ciudad " + std::to_string(i % 97), int64_t{i % 1000},
          std::monostate()};
}

TDataDirectory& LocalDirectory() {
  static TDataDirectory* directory = [] {
    ordo::StartEngine();
    TDataDirectory* made = &ordo::GetCurrentSession()->OpenDataDirectory("Datos", Folder().Path());
    TDataTable* table = nullptr;
    Check(made->CreateTable("FILAS", Layout().Definition(), false, false, table) == 0,
          "cannot create FILAS");
    Check(made->CloseTable(table, {.DiscardTemporary = true}) == 0, "cannot close FILAS");
    ordo::test::FillTable(*made, "FILAS", kRecords, RowOf);
    return made;
  }();
  return *directory;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message being built: parameters framed with their counts.
class Message {
 public:
  void Put(const void* data, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t length[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16),
                               uint8_t(count >> 24)};
    body_.insert(body_.end(), length, length + 4);
    body_.insert(body_.end(), bytes, bytes + count);
  }
  void Put(const std::string& text) { Put(text.data(), static_cast<uint32_t>(text.size())); }
  template <class T>
  void PutNumber(T value) {
    Put(&value, sizeof value);
  }
  // Header and body, the body deflated when compressed.
  std::vector<uint8_t> Frame(uint16_t code, bool compressed) const {
    std::vector<uint8_t> body = body_;
    if (compressed && !body.empty()) ordo::CompressBuffer(body_.data(), body_.size(), body);
    std::vector<uint8_t> frame(ordo::kRequestHeaderSize);
    const uint32_t total = static_cast<uint32_t>(frame.size() + body.size());
    const uint32_t bodyLength = static_cast<uint32_t>(body.size());
    std::memcpy(frame.data(), &total, 4);
    std::memcpy(frame.data() + 4, &code, 2);
    std::memcpy(frame.data() + 6, &bodyLength, 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }

 private:
  std::vector<uint8_t> body_;
};

// The table server: listens on 127.0.0.1 and serves one connection on its
// thread, counting the bytes and requests of the browse.
class BrowseServer {
 public:
  explicit BrowseServer(TDataCursor& cursor) : cursor_(cursor) {
    const std::string folder = Folder().Path();
    const std::string data = ReadFile(folder + "FILAS.DAT");
    ordo::TDataHeader header{};
    std::memcpy(&header, data.data(), ordo::kDataHeaderSize);
    state_.push_back(data.substr(0, ordo::kDataHeaderSize));
    for (uint16_t i = 0; i < header.FieldCount; ++i) {
      state_.push_back(data.substr(ordo::kDataHeaderSize + size_t(i) * ordo::kFieldDescriptorSize,
                                   ordo::kFieldDescriptorSize));
    }
    state_.push_back(ReadFile(folder + "FILAS.IDX").substr(0, ordo::kIndexPageSize));
    state_.push_back(ReadFile(folder + "FILAS.BLB").substr(0, ordo::kBlobHeaderSize));

    listener_ = bench::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BrowseServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  uint16_t Port() const { return port_; }
  // The counts from now on.
  void StartCounting() {
    bytes_ = 0;
    requests_ = 0;
  }
  uint64_t Bytes() const { return bytes_; }
  uint64_t Requests() const { return requests_; }
  // Waits for the client to close the connection; false when the server
  // met something it could not answer.
  bool Finish() {
    thread_.join();
    return !failed_;
  }

 private:
  void Serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) {
      failed_ = true;
      return;
    }
    try {
      std::vector<uint8_t> request;
      while (ReadFrame(connection, request)) {
        const std::vector<uint8_t> reply = Answer(request);
        SendAll(connection, reply);
      }
    } catch (const std::exception&) {
      failed_ = true;
    }
    ::close(connection);
  }

  bool ReadFrame(int connection, std::vector<uint8_t>& frame) {
    frame.assign(ordo::kRequestHeaderSize, 0);
    if (!ReadAll(connection, frame.data(), frame.size())) return false;
    uint32_t total = 0;
    std::memcpy(&total, frame.data(), 4);
    Check(total >= ordo::kRequestHeaderSize && total < (64u << 20), "a broken request");
    frame.resize(total);
    Check(ReadAll(connection, frame.data() + ordo::kRequestHeaderSize,
                  total - ordo::kRequestHeaderSize),
          "a cut request");
    bytes_ += total;
    ++requests_;
    return true;
  }
  static bool ReadAll(int connection, uint8_t* into, size_t count) {
    return bench::ReceiveAll(connection, into, count);
  }
  void SendAll(int connection, const std::vector<uint8_t>& bytes) {
    // Counted before the client can see the reply and read the counts.
    bytes_ += bytes.size();
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      Check(n > 0, "the client went away");
      sent += static_cast<size_t>(n);
    }
  }

  // The position block of the local cursor.
  void PutPosition(Message& reply) {
    reply.PutNumber<uint32_t>(static_cast<uint32_t>(cursor_.GetRecordNumber()));
    reply.PutNumber<uint32_t>(cursor_.GetPhysicalRecordNumber());
    reply.PutNumber<uint32_t>(cursor_.GetRecordCount());
    ordo::TDataHeader header{};
    cursor_.GetTableInfo(&header);
    reply.PutNumber<uint32_t>(header.NextRecordNumber.Get() - 1);
    reply.PutNumber<uint32_t>(header.LastRecordID.Get());
    reply.PutNumber<double>(header.GetLastUpdate() + ordo::kUpdateTimeDelta);
    reply.PutNumber<uint32_t>(cursor_.GetTableRecordCount());
    std::array<uint8_t, ordo::kMaxBookmarkSize> bookmark{};
    cursor_.GetBookmark(bookmark.data());
    reply.Put(bookmark.data(), cursor_.GetBookmarkSize());
    reply.PutNumber<uint8_t>(cursor_.GetBOF() ? 1 : 0);
    reply.PutNumber<uint8_t>(cursor_.GetEOF() ? 1 : 0);
  }

  std::vector<uint8_t> Answer(const std::vector<uint8_t>& frame) {
    uint16_t code = 0;
    std::memcpy(&code, frame.data() + 4, 2);
    Message reply;
    switch (code) {
      case ordo::REQUEST_CONNECTPARAMS: {
        // Engine version, the no-compression flag, the client's name.
        Check(frame.size() >= ordo::kRequestHeaderSize + 12 + 4 + 1, "a short connect");
        compressed_ = frame[ordo::kRequestHeaderSize + 12 + 4] == 0;
        reply.PutNumber<uint32_t>(kSessionId);
        reply.PutNumber<int64_t>(ordo::kServerVersion311);
        return reply.Frame(0, false);
      }
      case ordo::REQUEST_CREATECURSOR:
        reply.PutNumber<uint32_t>(kCursorHandle);
        break;
      case ordo::REQUEST_OPENCURSOR:
        reply.PutNumber<uint8_t>(0);
        reply.PutNumber<uint8_t>(0);
        for (const std::string& image : state_) reply.Put(image);
        PutPosition(reply);
        reply.PutNumber<uint8_t>(ordo::kPhysicalOrderIndex);
        break;
      case ordo::REQUEST_SETTOBEGIN:
        cursor_.SetToBegin();
        PutPosition(reply);
        break;
      case ordo::REQUEST_GETNEXTRECORD: {
        // The read-ahead count is the request's last parameter.
        uint32_t count = 0;
        std::vector<uint8_t> body;
        const uint8_t* params = frame.data() + ordo::kRequestHeaderSize;
        size_t size = frame.size() - ordo::kRequestHeaderSize;
        if (compressed_ && size > 0) {
          ordo::DecompressBuffer(params, size, body, 1u << 20);
          params = body.data();
          size = body.size();
        }
        Check(size >= 4, "a short read request");
        std::memcpy(&count, params + size - 4, 4);
        std::vector<uint8_t> record(cursor_.GetRecordSize());
        for (uint32_t i = 0; i < count; ++i) {
          const uint16_t result = cursor_.GetNextRecord(record.data());
          reply.PutNumber<uint16_t>(result);
          PutPosition(reply);
          reply.Put(record.data(), result == 0 ? static_cast<uint32_t>(record.size()) : 0);
          if (result != 0) break;
        }
        break;
      }
      case ordo::REQUEST_CLOSECURSOR:
      case ordo::REQUEST_FREECURSOR:
        break;
      default:
        throw std::runtime_error("a request the browse does not send");
    }
    return reply.Frame(0, compressed_);
  }

  TDataCursor& cursor_;
  std::vector<std::string> state_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  bool compressed_ = false;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> requests_{0};
  std::atomic<bool> failed_{false};
};

struct BrowseCounts {
  uint64_t Bytes = 0;
  uint64_t RoundTrips = 0;
};

// One browse of the whole table by a remote client; the bytes and requests
// from the move to the beginning to the last record.
BrowseCounts Browse(bool compressed) {
  TDataDirectory& local = LocalDirectory();
  TDataCursor served(local);
  served.SetTableName("FILAS");
  served.SetPhysicalOrder(true);
  served.OpenCursor();
  BrowseServer server(served);
  BrowseCounts counts;
  {
    ordo::TDataSession session;
    session.Remote = true;
    session.RemotePort = server.Port();
    session.RemoteTimeout = 30;
    session.NoCompression = !compressed;
    session.Connect();
    TDataDirectory& directory = session.OpenDataDirectory("Remoto", "", true);
    directory.SetRemoteHandle(1);
    {
      TDataCursor cursor(directory);
      cursor.SetTableName("FILAS");
      cursor.OpenCursor();
      cursor.SetRemoteReadAheadCount(kReadAhead);
      std::vector<uint8_t> record(cursor.GetRecordSize());
      server.StartCounting();
      cursor.SetToBegin();
      uint64_t sum = 0;
      for (uint32_t i = 1; i <= kRecords; ++i) {
        Check(cursor.GetNextRecord(record.data()) == 0, "a record for every read");
        int32_t amount = 0;
        bool blank = false;
        cursor.GetField(3, record.data(), &amount, sizeof amount, blank);
        sum += static_cast<uint32_t>(amount);
      }
      counts.Bytes = server.Bytes();
      counts.RoundTrips = server.Requests();
      uint64_t expected = 0;
      for (uint32_t i = 1; i <= kRecords; ++i) expected += i % 1000;
      Check(sum == expected, "the records read are the table's");
    }
    session.Disconnect();
  }
  Check(server.Finish(), "the server answered every request");
  return counts;
}

void BM_RemoteBrowse(benchmark::State& state) {
  bench::RunCase(state, [&] {
    BrowseCounts plain;
    BrowseCounts packed;
    for (auto _ : state) {
      plain = Browse(false);
      packed = Browse(true);
    }
    state.counters["figure_remote_browse_bytes__bytes"] = static_cast<double>(plain.Bytes);
    state.counters["figure_remote_browse_round_trips__count"] =
        static_cast<double>(plain.RoundTrips);
    state.counters["figure_remote_browse_bytes_compressed__bytes"] =
        static_cast<double>(packed.Bytes);
  });
}
BENCHMARK(BM_RemoteBrowse)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
