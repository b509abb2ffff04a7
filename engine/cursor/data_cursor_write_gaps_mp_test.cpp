// A shared post's index write-out joins dirty pages a few pages apart into
// one write through the clean cached pages between them (written again as
// the file holds them, with no before-image). Random shared deletes, key
// changes and non-key changes of a table with three secondary indexes: the
// joins happen, and after every post the table holds what a model of its
// records says and verifies clean; a post whose writes fail (an error, or a
// short write, at each of its writes in turn) is undone whole and then goes
// through; a writer killed at each write of such a post leaves a journal
// the next opener rolls back to a table that verifies clean.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_changes.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/storage/index_file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kA = 2, kB = 3, kC = 4, kD = 5;
constexpr uint32_t kRecords = 3000;

test::TTableLayout Layout() {
  test::TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"A", eftInteger},
                   {"B", eftString, 20},
                   {"C", eftInteger},
                   {"D", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorA", {kA}}, {"PorB", {kB}}, {"PorC", {kC}}};
  return layout;
}

struct TRow {
  int32_t A;
  std::string B;
  int32_t C;
  int32_t D;
  bool operator==(const TRow&) const = default;
};

TRow RowOf(uint32_t i) {
  const int32_t a = int32_t(i * 7919u % 100003u);
  return {a, "b" + std::to_string(uint32_t(a) * 2654435761u % 1000003u), int32_t(i % 97),
          int32_t(i)};
}

void PutRow(TDataCursor& cursor, uint8_t* record, const TRow& row) {
  cursor.PutField(kA, record, &row.A, 4);
  cursor.PutField(kB, record, row.B.data(), uint32_t(row.B.size()));
  cursor.PutField(kC, record, &row.C, 4);
  cursor.PutField(kD, record, &row.D, 4);
}

// Every record the cursor reads, by id.
std::map<uint32_t, TRow> ReadRows(TDataCursor& cursor) {
  std::map<uint32_t, TRow> rows;
  Bytes record(cursor.GetRecordSize());
  cursor.SetToBegin();
  bool blank = false;
  while (cursor.GetNextRecord(record.data()) == 0) {
    TRow row{};
    char b[21] = {};
    cursor.GetField(kA, record.data(), &row.A, 4, blank);
    cursor.GetField(kB, record.data(), b, 20, blank);
    cursor.GetField(kC, record.data(), &row.C, 4, blank);
    cursor.GetField(kD, record.data(), &row.D, 4, blank);
    row.B = b;
    rows[TDataCursor::GetRecordID(record.data())] = row;
  }
  return rows;
}

// One post: a delete, a change of A (a key) or of D (no key).
struct TPost {
  enum { Delete, ChangeA, ChangeD } Kind;
  uint32_t Id;
  int32_t Value;
};

// Carries the post out through a shared cursor (physical order: record n
// is id n).
void Post(TDataCursor& cursor, const TPost& post) {
  Bytes record(cursor.GetRecordSize());
  uint32_t id = post.Id;
  if (!cursor.SetToBookmark(&id, false, false)) throw std::runtime_error("no record");
  if (cursor.GetCurrentRecord(record.data()) != 0) throw std::runtime_error("not read");
  if (post.Kind == TPost::Delete) {
    cursor.DeleteRecord(record.data(), false);
    return;
  }
  cursor.PutField(post.Kind == TPost::ChangeA ? kA : kD, record.data(), &post.Value, 4);
  cursor.ModifyRecord(record.data(), true, false);
}

void Apply(std::map<uint32_t, TRow>& rows, const TPost& post) {
  if (post.Kind == TPost::Delete) {
    rows.erase(post.Id);
  } else if (post.Kind == TPost::ChangeA) {
    rows[post.Id].A = post.Value;
  } else {
    rows[post.Id].D = post.Value;
  }
}

// Random posts over records still there (a value of A no record holds).
std::vector<TPost> RandomPosts(uint32_t count, uint32_t seed, std::map<uint32_t, TRow> rows) {
  std::mt19937 random(seed);
  std::vector<TPost> posts;
  while (posts.size() < count) {
    const uint32_t id = 1 + random() % kRecords;
    if (rows.find(id) == rows.end()) continue;
    const uint32_t kind = random() % 3;
    TPost post{kind == 0 ? TPost::Delete : kind == 1 ? TPost::ChangeA : TPost::ChangeD, id,
               int32_t(200000 + seed * 10000 + posts.size())};
    Apply(rows, post);
    posts.push_back(post);
  }
  return posts;
}

class WriteGapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Gaps", Layout());
    auto cursor = Engine.OpenCursor("Gaps", true);
    cursor->SetPhysicalOrder(true);
    Bytes record(cursor->GetRecordSize());
    for (uint32_t i = 1; i <= kRecords; ++i) {
      cursor->InitRecord(record.data());
      PutRow(*cursor, record.data(), RowOf(i));
      cursor->AppendRecord(record.data(), false);
      Rows[i] = RowOf(i);
    }
    cursor->CloseCursor();
  }

  std::unique_ptr<TDataCursor> OpenShared() {
    auto cursor = Engine.OpenCursor("Gaps", false);
    cursor->SetPhysicalOrder(true);
    return cursor;
  }

  test::TEngineFixture Engine;
  std::map<uint32_t, TRow> Rows;
};

TEST_F(WriteGapsTest, SharedPostsJoinDirtyPagesAndLeaveEveryRecordAndIndexAsModelled) {
  auto cursor = OpenShared();
  const TIndexFile& index = cursor->GetTable()->GetIndexFile();
  const uint64_t gapsBefore = index.GetGapPagesWritten();
  int checked = 0;
  for (const TPost& post : RandomPosts(400, 1, Rows)) {
    SCOPED_TRACE("post of record " + std::to_string(post.Id));
    Post(*cursor, post);
    Apply(Rows, post);
    if (++checked % 40 == 0) {
      ASSERT_EQ(test::CheckTableContents(*cursor->GetTable()), "");
      ASSERT_EQ(ReadRows(*cursor), Rows);
    }
  }
  // The posts joined writes through clean pages.
  EXPECT_GT(index.GetGapPagesWritten(), gapsBefore);
  cursor->CloseCursor();
  // What another opener finds: the same records, a table that verifies.
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Gaps"), "");
  auto reader = OpenShared();
  EXPECT_EQ(ReadRows(*reader), Rows);
  reader->CloseCursor();
}

TEST_F(WriteGapsTest, APostWhoseWriteFailsAtAnyWriteIsUndoneWholeAndThenGoesThrough) {
  auto cursor = OpenShared();
  const TIndexFile& index = cursor->GetTable()->GetIndexFile();
  struct TFailure {
    const char* Name;
    int Error;
    int64_t ShortCount;
  };
  // "torn": the write moves a page and 100 bytes, and the call that would
  // write the rest fails (a smaller write goes through whole, and the next
  // write fails).
  const TFailure failures[] = {
      {"EIO", EIO, -1}, {"ENOSPC", ENOSPC, -1}, {"torn", EIO, int64_t{4096} + 100}};
  int joinedFailures = 0;
  const std::vector<TPost> posts = RandomPosts(12, 2, Rows);
  for (size_t p = 0; p < posts.size(); ++p) {
    const TPost& post = posts[p];
    const TFailure& failure = failures[p % 3];
    for (int k = 0;; ++k) {
      SCOPED_TRACE(std::string(failure.Name) + " at write " + std::to_string(k) + " of post " +
                   std::to_string(p));
      ASSERT_LT(k, 100) << "the post never ends";
      const uint64_t gaps = index.GetGapPagesWritten();
      bool failed = false;
      {
        TScopedOsFaults seam;
        if (failure.ShortCount >= 0) {
          seam.Add({.Call = TOsCall::Pwrite, .Skip = k, .ShortCount = failure.ShortCount});
          seam.Add({.Call = TOsCall::Pwrite, .Error = failure.Error, .Skip = k + 1});
        } else {
          seam.Add({.Call = TOsCall::Pwrite, .Error = failure.Error, .Skip = k});
        }
        try {
          Post(*cursor, post);
        } catch (const std::exception&) {
          failed = true;
        }
        if (!failed) {
          EXPECT_EQ(seam.Injected(TOsCall::Pwrite), 0);
        }
      }
      if (!failed) {
        Apply(Rows, post);
        ASSERT_EQ(ReadRows(*cursor), Rows);
        break;
      }
      if (index.GetGapPagesWritten() > gaps) ++joinedFailures;
      // Undone whole: the records and every index as before the post.
      ASSERT_EQ(test::CheckTableContents(*cursor->GetTable()), "");
      ASSERT_EQ(ReadRows(*cursor), Rows);
    }
  }
  EXPECT_GT(joinedFailures, 0);
  cursor->CloseCursor();
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Gaps"), "");
}

TEST_F(WriteGapsTest, AWriterKilledAtAnyWriteOfAJoiningPostIsRolledBackByTheNextOpener) {
  // gappost <seed> <posts> <k>: a fresh writer carries out the random posts
  // of seed, the last killed at its k-th write; "ok <gap pages>" when it
  // ends.
  const auto writerCommands = [](test::TChildEngine& e) {
    e.Add("gappost", [](test::TChildEngine& engine, const std::vector<std::string>& w) {
      TDataCursor cursor(engine.Directory());
      cursor.SetTableName("Gaps");
      cursor.SetPhysicalOrder(true);
      cursor.OpenCursor();
      std::map<uint32_t, TRow> rows;
      for (uint32_t i = 1; i <= kRecords; ++i) rows[i] = RowOf(i);
      const std::vector<TPost> posts = RandomPosts(uint32_t(std::stoi(w.at(2))),
                                                   uint32_t(std::stoi(w.at(1))), rows);
      for (size_t p = 0; p + 1 < posts.size(); ++p) Post(cursor, posts[p]);
      const uint64_t gaps = cursor.GetTable()->GetIndexFile().GetGapPagesWritten();
      {
        TScopedOsFaults seam;
        seam.Add({.Call = TOsCall::Pwrite, .Skip = std::stoi(w.at(3)), .Kill = true});
        Post(cursor, posts.back());
      }
      const uint64_t joined = cursor.GetTable()->GetIndexFile().GetGapPagesWritten() - gaps;
      cursor.CloseCursor();
      return "ok " + std::to_string(joined);
    });
  };
  // Each round starts from the table SetUp made, copied aside.
  const std::string folder = Engine.FolderPath();
  int killed = 0;
  bool joined = false;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k));
    ASSERT_LT(k, 100) << "the post never ends";
    // A fresh table each round: the earlier posts are the same, so the last
    // one writes the same pages.
    ASSERT_EQ(Engine.Directory().DeleteTable("Gaps", false), 0);
    SetUp();
    const std::map<uint32_t, TRow> start = Rows;
    std::map<uint32_t, TRow> before = start;
    const std::vector<TPost> posts = RandomPosts(60, 3, start);
    for (size_t p = 0; p + 1 < posts.size(); ++p) Apply(before, posts[p]);
    TChildProcess writer(test::EngineCommands(writerCommands));
    ASSERT_EQ(writer.Call("dir " + folder), "ok");
    const std::string reply = writer.Call("gappost 3 60 " + std::to_string(k));
    std::map<uint32_t, TRow> expected = before;
    if (reply != "dead") {
      ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
      joined = std::stoi(reply.substr(3)) > 0;
      Apply(expected, posts.back());
    } else {
      ++killed;
    }
    // The next opener rolls a journal left behind back.
    auto cursor = OpenShared();
    EXPECT_EQ(ReadRows(*cursor), expected);
    EXPECT_EQ(test::CheckTableContents(*cursor->GetTable()), "");
    cursor->CloseCursor();
    EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Gaps"), "");
    if (reply != "dead") break;
  }
  // The last post joined writes through clean pages, and was killed at
  // each of them.
  EXPECT_TRUE(joined);
  EXPECT_GE(killed, 3);
}

}  // namespace
}  // namespace ordo
