// Eight reading processes and one writer on one table for a bounded time
// (MARVOLEN_SOAK_SECONDS, 20 by default): the readers mix reads with and
// without strict change detection, edit starts and unlocks, SetToCursor and
// Refresh, the writer appends and deletes under its write lock; every few
// seconds a reader that holds a record lock and the statement lock is killed
// and started again. No operation may outlast its retry bound, no record may
// be lost or counted twice, and the table must check clean at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/storage/testing/index_tree_check.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::EngineCommands;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using Clock = std::chrono::steady_clock;

constexpr int kReaders = 8;
constexpr uint32_t kInitialRecords = 20;
// A reply later than this is a process that no longer gets on: the table
// locks give up after about 3 s, record locks after 2 ms.
constexpr int kReplyTimeoutMs = 30000;

int SoakSeconds() {
  if (const char* text = std::getenv("MARVOLEN_SOAK_SECONDS")) return std::max(1, std::atoi(text));
  return 20;
}

class CursorSoakMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    auto cursor = Engine.OpenCursor("Temas");
    for (uint32_t i = 1; i <= kInitialRecords; ++i) {
      test::AppendRow(*cursor, SampleRow("tema" + std::to_string(i), i));
    }
  }
  std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& cursors) {
    auto child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    for (const std::string& command :
         {"dir " + Engine.FolderPath(), std::string("tablelock 3000 1"),
          std::string("retries 2 1")}) {
      EXPECT_EQ(child->Call(command), "ok") << command;
    }
    for (const std::string& name : cursors) {
      EXPECT_EQ(child->Call("copen " + name + " Temas"), "ok");
    }
    return child;
  }
  TEngineFixture Engine;
};

TEST_F(CursorSoakMpTest, ReadersWriterAndKilledReadersKeepTheTableWhole) {
  std::vector<std::unique_ptr<TChildProcess>> readers;
  for (int i = 0; i < kReaders; ++i) readers.push_back(Start({"r", "s"}));
  std::unique_ptr<TChildProcess> writer = Start({"w"});

  int64_t records = kInitialRecords;
  int kills = 0;
  uint32_t seed = 1;
  const auto end = Clock::now() + std::chrono::seconds(SoakSeconds());
  auto nextKill = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    for (auto& reader : readers) {
      ASSERT_TRUE(reader->Send("cmix r s " + std::to_string(seed++) + " 20"));
    }
    ASSERT_TRUE(writer->Send("wmix w " + std::to_string(seed++) + " 4"));
    for (auto& reader : readers) ASSERT_EQ(reader->Receive(kReplyTimeoutMs), "ok 20");
    std::istringstream reply(writer->Receive(kReplyTimeoutMs));
    std::string ok;
    int64_t appends = 0;
    int64_t deletes = 0;
    reply >> ok >> appends >> deletes;
    ASSERT_EQ(ok, "ok") << reply.str();
    records += appends - deletes;

    if (Clock::now() < nextKill) continue;
    nextKill += std::chrono::seconds(3);
    // A reader killed while it holds record 1 and the statement lock.
    std::unique_ptr<TChildProcess>& victim = readers[kills % kReaders];
    ASSERT_EQ(victim->Call("cgoto r 1").substr(0, 4), "ok 1");
    ASSERT_EQ(victim->Call("clock r 1"), "ok");
    ASSERT_EQ(victim->Call("chold r"), "ok");
    victim->Kill();
    ++kills;
    // Its record lock and its statement lock are free for the first attempt
    // of another process (the other readers are idle between rounds).
    ASSERT_EQ(writer->Call("retries 0 1"), "ok");
    ASSERT_EQ(writer->Call("tablelock 1 0"), "ok");
    EXPECT_EQ(writer->Call("clock w 1"), "ok");
    ASSERT_EQ(writer->Call("cunlockrec w 1"), "ok");
    EXPECT_EQ(writer->Call("cwlock w"), "ok");
    ASSERT_EQ(writer->Call("cwunlock w"), "ok");
    ASSERT_EQ(writer->Call("retries 2 1"), "ok");
    ASSERT_EQ(writer->Call("tablelock 3000 1"), "ok");
    victim = Start({"r", "s"});
  }
  EXPECT_GT(kills, 0);

  // The final reads check for changes first (without strict detection a
  // reader may go on reading its cached records until a cache miss).
  const std::string expected = "ok " + std::to_string(records) + " ";
  for (auto& reader : readers) {
    ASSERT_EQ(reader->Call("strict 1"), "ok");
    EXPECT_EQ(reader->Call("call r").substr(0, expected.size()), expected);
  }
  EXPECT_EQ(writer->Call("call w").substr(0, expected.size()), expected);
  for (auto& reader : readers) reader->Exit();
  writer->Exit();
  TDataTable& table = Engine.OpenTable("Temas");
  EXPECT_EQ(table.GetRecordCount(), static_cast<uint32_t>(records));
  EXPECT_EQ(test::CheckTableContents(table), "");
  Engine.CloseTable(table);
}

}  // namespace
}  // namespace ordo
