// The fixed part of a shared post, between several processes, on a table
// without memos: at the write lock the change check reads no header of a
// file whose mapped counter is this process's header image. That may hide
// neither another process's post made since this one's last, nor what a
// writer killed in the middle of its post left for the journal to undo.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/changes_log.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::TEngineFixture;
using TContents = test::TChangesContents;
using Bytes = std::vector<uint8_t>;

const char* const kFileExtensions[] = {".DAT", ".IDX"};

class SharedPostMpTest : public ::testing::Test {
 protected:
  std::unique_ptr<TChildProcess> Start(const std::string& table, int protocol = 0) {
    auto child = std::make_unique<TChildProcess>(test::EngineCommands(test::AddCursorCommands));
    for (const std::string& command : {"dir " + Engine.FolderPath(), std::string("tablelock 100000 1"),
                                       std::string("retries 2 1"), "protocol " + std::to_string(protocol),
                                       "copen a " + table}) {
      EXPECT_EQ(child->Call(command), "ok") << command;
    }
    return child;
  }

  // A table of three records (ids 1 to 3, in records 1 to 3).
  void MakeTable(const std::string& table) {
    Engine.CreateTable(table, test::ChangesTableLayout());
    auto writer = Start(table);
    for (const char* row : {"uno k1 1 1", "dos k2 1 1", "tres k3 1 1"})
      ASSERT_EQ(writer->Call(std::string("cins a ") + row).substr(0, 2), "ok") << row;
    writer->Exit();
  }

  std::vector<Bytes> TableFiles(const std::string& table) const {
    std::vector<Bytes> files;
    for (const char* extension : kFileExtensions)
      files.push_back(test::FileBytes(Engine.Path(table + extension)));
    return files;
  }
  void PutTableFiles(const std::string& table, const std::vector<Bytes>& files) const {
    for (size_t i = 0; i < files.size(); ++i) {
      std::ofstream out(Engine.Path(table + kFileExtensions[i]), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(files[i].data()), std::streamsize(files[i].size()));
    }
  }

  // The table as a process arriving now finds it, checked whole ("" in
  // fault when it verifies and no journal is left to undo).
  TContents Arrive(const std::string& table, std::string& fault) {
    auto cursor = Engine.OpenCursor(table);
    TContents contents = test::ReadChangesContents(*cursor);
    TDataTable& open = *cursor->GetTable();
    open.ReadLockTable();
    fault = test::CheckTableContents(open);
    open.ReadUnlockTable();
    if (open.GetJournal().Inspect() != TTableJournal::TState::None) fault += " journal left";
    return contents;
  }

  TEngineFixture Engine;
};

// What another process does between the writer's second and third post of
// record 1, and what the table then holds besides record 1.
struct TBetweenCase {
  const char* Name;
  std::vector<std::string> Commands;
  TContents Others;
};

TEST_F(SharedPostMpTest, APostSeesWhatAnotherProcessPostedSinceItsLastPost) {
  const TBetweenCase cases[] = {
      {"an append", {"cins a cuatro k4 4 2"},
       {{2, "k2 dos 1"}, {3, "k3 tres 1"}, {4, "k4 cuatro 4"}}},
      {"a change of a field no index holds", {"cgoto a 2", "cmod a = = 7"},
       {{2, "k2 dos 7"}, {3, "k3 tres 1"}}},
      {"a change of a key", {"cgoto a 3", "cmod a otro k9 ="}, {{2, "k2 dos 1"}, {3, "k9 otro 1"}}},
      {"a delete", {"cgoto a 2", "cdel a"}, {{3, "k3 tres 1"}}},
  };
  int n = 0;
  for (const TBetweenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string table = "Posts" + std::to_string(n++);
    MakeTable(table);
    if (HasFatalFailure()) return;
    // The children start before this process opens the table (a child
    // refuses an engine state it would inherit).
    auto writer = Start(table, 1);
    auto other = Start(table);
    // This process reads the table and keeps it open with what it read;
    // strict detection checks for changes at each of its reads.
    Engine.Session().SetStrictChangeDetection(true);
    auto observer = Engine.OpenCursor(table);
    ASSERT_EQ(test::ReadChangesContents(*observer).size(), 3u);
    // Two posts: at the second one's write lock the files hold the
    // counters the writer's own first post left.
    ASSERT_EQ(writer->Call("cgoto a 1").substr(0, 2), "ok");
    ASSERT_EQ(writer->Call("cmod a = = 10"), "ok");
    ASSERT_EQ(writer->Call("ccurrent a").substr(0, 2), "ok");
    ASSERT_EQ(writer->Call("cmod a = = 11"), "ok");
    EXPECT_EQ(test::ReadChangesContents(*observer).at(1), "k1 uno 11");
    for (const std::string& command : c.Commands)
      ASSERT_EQ(other->Call(command).substr(0, 2), "ok") << command;
    other->Exit();
    TContents expected = c.Others;
    expected[1] = "k1 uno 11";
    EXPECT_EQ(test::ReadChangesContents(*observer), expected);
    // The writer's third post, after the other process's, with no read or
    // edit start before it (whose check would take the headers first): the
    // write lock's check is the first since the writer's last post. Then an
    // append.
    ASSERT_EQ(writer->Call("cmod a = = 12"), "ok");
    expected[1] = "k1 uno 12";
    const uint32_t id = c.Others.count(4) == 1 ? 5 : 4;
    ASSERT_EQ(writer->Call("cins a cinco k5 5 5").substr(0, 2), "ok");
    expected[id] = "k5 cinco 5";
    // The writer writes record 2 back as it reads it now: what it held of
    // the record before the other process's post is gone.
    if (expected.count(2) == 1) {
      ASSERT_EQ(writer->Call("cgoto a 2").substr(0, 2), "ok");
      ASSERT_EQ(writer->Call("cmod a = = ="), "ok");
    }
    // The writer walks what the other process left.
    uint64_t ids = 0;
    for (const auto& [id, content] : expected) ids += id;
    EXPECT_EQ(writer->Call("call a"),
              "ok " + std::to_string(expected.size()) + " " + std::to_string(ids));
    writer->Exit();
    // A process that read the table before the post sees it.
    EXPECT_EQ(test::ReadChangesContents(*observer), expected);
    observer.reset();
    Engine.Session().SetStrictChangeDetection(false);
    std::string fault;
    EXPECT_EQ(Arrive(table, fault), expected);
    EXPECT_EQ(fault, "");
    if (HasFailure()) return;
  }
}

// A writer that posted twice (its header images are the files') goes on
// after another writer was killed at each write of its post in turn (before
// or after the headers that move the counters): the killed post is rolled
// back before the writer's next post writes (by the read before it when
// the kill left the counters moved, else by the post's own write lock).
TEST_F(SharedPostMpTest, APostAfterAWriterKilledInItsPostRollsItBackFirst) {
  const std::string table = "Killed";
  MakeTable(table);
  if (HasFatalFailure()) return;
  const std::vector<Bytes> files = TableFiles(table);
  const char* const killedPosts[] = {"cmod a = = 7", "cmod a nuevo k8 =", "cdel a"};
  for (const char* killedPost : killedPosts) {
    SCOPED_TRACE(killedPost);
    int kills = 0;
    for (int at = 0;; ++at) {
      SCOPED_TRACE("killed at write " + std::to_string(at));
      ASSERT_LT(at, 100) << "the post never ends";
      PutTableFiles(table, files);
      auto writer = Start(table);
      ASSERT_EQ(writer->Call("cgoto a 1").substr(0, 2), "ok");
      ASSERT_EQ(writer->Call("cmod a = = 10"), "ok");
      ASSERT_EQ(writer->Call("ccurrent a").substr(0, 2), "ok");
      ASSERT_EQ(writer->Call("cmod a = = 11"), "ok");
      auto killed = Start(table);
      ASSERT_EQ(killed->Call("cgoto a 2").substr(0, 2), "ok");
      ASSERT_EQ(killed->Call("seam kill " + std::to_string(at)), "ok");
      const std::string reply = killed->Call(killedPost);
      ASSERT_EQ(writer->Call("ccurrent a").substr(0, 2), "ok");
      ASSERT_EQ(writer->Call("cmod a = = 12"), "ok");
      writer->Exit();
      std::string fault;
      const TContents found = Arrive(table, fault);
      EXPECT_EQ(fault, "");
      EXPECT_EQ(found.at(1), "k1 uno 12");
      if (reply != "dead") {
        // The post went through before its write number `at`.
        ASSERT_EQ(reply, "ok");
        killed->Exit();
        EXPECT_NE(found.count(2) == 1 ? found.at(2) : "", "k2 dos 1") << "the post left no trace";
        break;
      }
      ++kills;
      // Record 2 as before the killed post.
      ASSERT_EQ(found.count(2), 1u);
      EXPECT_EQ(found.at(2), "k2 dos 1");
      EXPECT_EQ(found.size(), 3u);
      if (HasFailure()) return;
    }
    // The journal, the data file's header and record (and index pages).
    EXPECT_GE(kills, 3);
  }
}

}  // namespace
}  // namespace ordo
