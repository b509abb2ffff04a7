// What the session and database components cost:
//  - database_open_close: 10^4 cycles of OpenDatabase on a folder (a
//    temporary database, KeepConnection False), a table opened through a
//    cursor, its first record read, the cursor closed and CloseDatabase
//    (which frees the database and its engine directory), beside SQLite
//    (WAL, synchronous=OFF): open the database file, prepare and step one
//    SELECT of a row, finalize, close. The ratio is time here / time there.
//  - session_activate_us: the microseconds one activation of a second
//    session takes while the default session is active (its engine session
//    made and every setting pushed), averaged over 10^4 activations (the
//    deactivations are not timed).
//  - remote_login_round_trips: the request-reply exchanges a remote session's
//    activation makes with a table server (a small server in this file
//    answering connect, login and the session settings on loopback).
// The machine is shared with other work: the times are noisy.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"

namespace {

using bench::Check;
using bench::Folder;

constexpr int kCycles = 10'000;

ordo::test::TTableLayout Layout() {
  ordo::test::TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc}, {"NOMBRE", ordo::eftString, 30}};
  layout.Primary = {"", {1}, true};
  return layout;
}

// The engine's folder with the table "T" of one record.
std::string EngineFolder() {
  static const std::string folder = [] {
    const std::string path = Folder().File("ordo") + "/";
    std::filesystem::create_directories(path);
    ordo::TOrdoDatabase database(nullptr);
    database.SetDatabaseName("Bench");
    database.SetDirectory(path);
    database.Open();
    ordo::TDataDirectory& directory = *database.Directory();
    ordo::TDataTable* table = nullptr;
    Check(directory.CreateTable("T", Layout().Definition(), false, false, table) == 0,
          "cannot create T");
    Check(directory.CloseTable(table, {.DiscardTemporary = true}) == 0, "cannot close T");
    ordo::TDataCursor cursor(directory);
    cursor.SetTableName("T");
    cursor.SetPhysicalOrder(true);
    cursor.OpenCursor();
    ordo::test::AppendRow(cursor, {std::monostate(), std::string("uno")});
    return path;
  }();
  return folder;
}

void BM_DatabaseOpenClose(benchmark::State& state) {
  bench::RunCase(state, [&] {
    ordo::TDatasetComponentsScope scope;
    ordo::TOrdoSession& session = ordo::DefaultSession();
    session.SetKeepConnections(false);
    const std::string folder = EngineFolder();
    const std::string sqlitePath = Folder().File("open_close.db");
    {
      bench::SqliteDb db(sqlitePath, {}, true);
      db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, nombre TEXT)");
      db.Exec("INSERT INTO t VALUES (1, 'uno')");
    }
    std::vector<uint8_t> buffer;
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kCycles; ++i) {
        ordo::TOrdoDatabase* database = session.OpenDatabase(folder);
        {
          ordo::TDataCursor cursor(*database->Directory());
          cursor.SetTableName("T");
          cursor.OpenCursor();
          buffer.resize(cursor.GetRecordSize());
          Check(cursor.GetNextRecord(buffer.data()) == 0, "no record read");
          cursor.CloseCursor();
        }
        session.CloseDatabase(database);
      }
      engineSeconds += bench::Seconds(start);
      Check(session.DatabaseCount() == 0, "a database was kept");

      start = std::chrono::steady_clock::now();
      for (int i = 0; i < kCycles; ++i) {
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
              "sqlite open");
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(db, "SELECT nombre FROM t LIMIT 1", -1, &statement, nullptr) ==
                  SQLITE_OK,
              "sqlite prepare");
        Check(sqlite3_step(statement) == SQLITE_ROW, "sqlite step");
        sqlite3_finalize(statement);
        sqlite3_close_v2(db);
      }
      sqliteSeconds += bench::Seconds(start);
    }
    state.counters["ratio_database_open_close"] = engineSeconds / sqliteSeconds;
    state.counters["figure_database_open_close_us__us/cycle"] =
        engineSeconds * 1e6 / (static_cast<double>(state.iterations()) * kCycles);
  });
}
BENCHMARK(BM_DatabaseOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionActivate(benchmark::State& state) {
  bench::RunCase(state, [&] {
    ordo::TDatasetComponentsScope scope;
    ordo::DefaultSession().SetActive(true);
    ordo::TOrdoSession session(nullptr);
    session.SetSessionName("Bench");
    double seconds = 0;
    for (auto _ : state) {
      for (int i = 0; i < kCycles; ++i) {
        const auto start = std::chrono::steady_clock::now();
        session.SetActive(true);
        seconds += bench::Seconds(start);
        session.SetActive(false);
      }
    }
    state.counters["figure_session_activate_us__us"] =
        seconds * 1e6 / (static_cast<double>(state.iterations()) * kCycles);
  });
}
BENCHMARK(BM_SessionActivate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A table server that answers the connection's own exchanges and counts
// the requests that get a reply.
class LoginServer {
 public:
  LoginServer() {
    listener_ = bench::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoginServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Waits for the client to close; the replies sent.
  int Finish() {
    thread_.join();
    Check(!failed_, "the login server met a request it does not know");
    return replies_;
  }

 private:
  static std::vector<uint8_t> Frame(uint16_t code, const std::vector<std::string>& params) {
    std::vector<uint8_t> body;
    for (const std::string& p : params) {
      const uint32_t count = static_cast<uint32_t>(p.size());
      const auto* c = reinterpret_cast<const uint8_t*>(&count);
      body.insert(body.end(), c, c + 4);
      body.insert(body.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> frame(ordo::kRequestHeaderSize);
    const uint32_t total = static_cast<uint32_t>(frame.size() + body.size());
    const uint32_t bodyLength = static_cast<uint32_t>(body.size());
    std::memcpy(frame.data(), &total, 4);
    std::memcpy(frame.data() + 4, &code, 2);
    std::memcpy(frame.data() + 6, &bodyLength, 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }
  template <class T>
  static std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void Serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) {
      failed_ = true;
      return;
    }
    std::vector<uint8_t> frame;
    for (;;) {
      frame.assign(ordo::kRequestHeaderSize, 0);
      if (!bench::ReceiveAll(connection, frame.data(), frame.size())) break;
      uint32_t total = 0;
      uint16_t code = 0;
      std::memcpy(&total, frame.data(), 4);
      std::memcpy(&code, frame.data() + 4, 2);
      if (total < ordo::kRequestHeaderSize || total > (1u << 20)) break;
      frame.resize(total);
      if (!bench::ReceiveAll(connection, frame.data() + ordo::kRequestHeaderSize,
                             total - ordo::kRequestHeaderSize))
        break;
      std::vector<uint8_t> reply;
      if (code == ordo::REQUEST_CONNECTPARAMS) {
        reply = Frame(0, {Bytes<uint32_t>(7), Bytes<int64_t>(31100)});
      } else if (code == ordo::REQUEST_LOGIN || code == ordo::REQUEST_SESSIONPARAMS) {
        reply = Frame(0, {});
      } else if (code == ordo::REQUEST_LOGOUT) {
        continue;  // no reply awaited
      } else {
        failed_ = true;
        break;
      }
      ++replies_;
      if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(reply.size()))
        break;
    }
    ::close(connection);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> failed_{false};
  int replies_ = 0;
};

void BM_RemoteLogin(benchmark::State& state) {
  bench::RunCase(state, [&] {
    ordo::TDatasetComponentsScope scope;
    int roundTrips = 0;
    for (auto _ : state) {
      LoginServer server;
      ordo::TOrdoSession session(nullptr);
      session.SetSessionName("Remota");
      session.SetSessionType(ordo::stRemote);
      session.SetRemotePort(server.Port());
      session.SetRemoteUser("ana");
      session.SetRemotePassword("clave");
      session.SetActive(true);
      Check(session.GetEngineSession()->LoggedIn, "not logged in");
      session.SetActive(false);
      roundTrips = server.Finish();
    }
    state.counters["figure_remote_login_round_trips__count"] = roundTrips;
  });
}
BENCHMARK(BM_RemoteLogin)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
