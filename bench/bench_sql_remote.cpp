// What running a prepared statement costs on the wire through a table
// server: a client session runs one prepared UPDATE with five parameters
// (an integer, a string, a NULL string, a 200-byte memo and a 64-byte BLOB)
// again and again against the scripted fake table server on the loopback.
//  - sql_remote_requests_per_execute: the requests the client sends per
//    execution: to a 3.09 server the values travel inside the execute (1),
//    to a 3.06 server they go first on their own (2);
//  - sql_remote_bytes_per_execute: the bytes the client sends per execution
//    to the 3.09 server, bodies uncompressed.
// There is no SQLite like: SQLite has no client-server protocol.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/remote_params.h"

namespace {

using bench::Check;
using ordo::sql::test::TRemoteParam;
using ordo::sql::test::TRemoteParams;
using ordo::test::Frame;
using ordo::test::LeI64;
using ordo::test::LeU32;
using ordo::test::LeU8;

constexpr int kRuns = 500;
constexpr uint32_t kDirectoryHandle = 5;
constexpr uint32_t kStatementHandle = 41;
const std::string kText = "UPDATE Temas SET Nombre = ?, Notas = ?, Foto = ? WHERE Codigo = ?";

TRemoteParams FiveParams() {
  return TRemoteParams(std::vector<TRemoteParam>{
      {.Type = ordo::eftInteger, .Size = 4, .Value = LeU32(1234)},
      {.Type = ordo::eftString, .Size = 31, .Value = "Geografia de Europa"},
      {.Type = ordo::eftString, .Size = 11, .Value = "", .Null = true},
      {.Type = ordo::eftBlob, .SubType = ordo::efsMemo, .Value = std::string(200, 'm')},
      {.Type = ordo::eftBlob, .SubType = ordo::efsBinary, .Value = std::string(64, '\x5A')},
  });
}

std::string Request(uint16_t code, std::vector<std::string> params) {
  params.insert(params.begin(), LeU32(kStatementHandle));
  return Frame(code, params);
}

struct TCounts {
  double Requests = 0;
  double Bytes = 0;
};

// Runs the prepared statement state.iterations() times against a server of
// the version; answers the requests and bytes per execution.
TCounts RunExecutions(benchmark::State& state, int64_t version) {
  const TRemoteParams params = FiveParams();
  const bool late = version >= ordo::kServerVersion309;
  ordo::test::TRemoteFixture f;
  auto& server =
      f.ScriptConnect(7, version)
          .Expect(Frame(ordo::REQUEST_CREATESTMT, {LeU32(kDirectoryHandle)}))
          .Send(Frame(0, {LeU32(kStatementHandle)}))
          .Expect(Request(ordo::REQUEST_PREPARESTMT, {LeU32(static_cast<uint32_t>(kText.size())),
                                                      kText, LeU8(0), LeU32(0xFFFFFFFF)}))
          .Send(Frame(0, {LeU8(3), LeU8(0), LeU8(0), LeU8(0)}));
  std::vector<std::string> execute = late ? params.Wire() : std::vector<std::string>{};
  execute.push_back(LeU8(0));
  const std::string executeFrame = Request(ordo::REQUEST_EXECUTESTMT, execute);
  const std::string executeReply = Frame(0, {LeI64(std::bit_cast<int64_t>(0.001)), LeU32(1)});
  for (int i = 0; i < kRuns; ++i) {
    if (!late) {
      server.Expect(Request(ordo::REQUEST_SETSTMTPARAMS, params.Wire())).Send(Frame(0, {}));
    }
    server.Expect(executeFrame).Send(executeReply);
  }
  server.Expect(Request(ordo::REQUEST_FREESTMT, {})).Send(Frame(0, {})).ExpectClosed();
  f.Server.Start();
  f.Session.Connect();
  ordo::TDataDirectory& directory = f.Session.OpenDataDirectory("Remoto", "", true);
  directory.SetRemoteHandle(kDirectoryHandle);
  size_t before = 0;
  int64_t runs = 0;
  {
    ordo::sql::TQueryStatement statement(directory);
    statement.Prepare(kText);
    before = f.Server.Received().size();
    for (auto _ : state) {
      ordo::TDataCursor* cursor = nullptr;
      statement.Execute(cursor, params.Count(), params.Descriptors(), params.Values(),
                        params.ValuesSize());
      ++runs;
    }
    Check(runs <= kRuns, "more executions than the script holds");
  }
  f.Session.Disconnect();
  const std::vector<std::string> received = f.Server.Received();
  TCounts counts;
  // The frames from the first execute to the free (excluded).
  for (size_t i = before; i + 1 < received.size(); ++i) {
    counts.Requests += 1;
    counts.Bytes += static_cast<double>(received[i].size());
  }
  f.Server.Finish();
  if (runs > 0) {
    counts.Requests /= static_cast<double>(runs);
    counts.Bytes /= static_cast<double>(runs);
  }
  return counts;
}

void BM_SqlRemoteExecute(benchmark::State& state) {
  const int64_t version = state.range(0);
  const TCounts counts = RunExecutions(state, version);
  if (version >= ordo::kServerVersion309) {
    state.counters["figure_sql_remote_requests_per_execute__count"] = counts.Requests;
    state.counters["figure_sql_remote_bytes_per_execute__bytes"] = counts.Bytes;
  } else {
    state.counters["figure_sql_remote_requests_per_execute_before_309__count"] = counts.Requests;
  }
}
BENCHMARK(BM_SqlRemoteExecute)
    ->Arg(ordo::kServerVersion309)
    ->Arg(ordo::kServerVersion306)
    ->Iterations(kRuns)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
