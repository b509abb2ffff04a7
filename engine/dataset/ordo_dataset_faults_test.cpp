// The dataset core under failing system calls (the OS-call seam): a post
// whose k-th write fails, reads that fail while the window scrolls, and the
// table read lock a window fill takes once for all its records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/recording_link.h"

namespace ordo::test {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

TTableLayout TopicsLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 40}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

// The error names the table (or one of its files).
bool NamesTable(const EOrdoEngineError& error, const std::string& table) {
  return std::any_of(error.ContextStrings.begin(), error.ContextStrings.end(),
                     [&](const std::string& s) { return s.find(table) != std::string::npos; });
}

TEST(OrdoDataSetFaults, APostWhoseWriteFailsKeepsTheEditAndSucceedsOnceCleared) {
  // The k-th write of the post fails; every k up to the first post that
  // needs fewer writes.
  bool reachedTheEnd = false;
  for (int k = 0; k < 40 && !reachedTheEnd; ++k) {
    SCOPED_TRACE(k);
    TEngineFixture engine;
    engine.CreateTable("Temas", TopicsLayout());
    FillTable(engine.Directory(), "Temas", 10, [](uint32_t i) {
      return TRecordValues{std::monostate(), "tema " + std::to_string(i), int64_t(i)};
    });
    tk::TComponent owner(nullptr);
    auto* data = new TCursorDataSet(&owner, engine.Directory(), "Temas", "PorNombre");
    data->Open();
    data->MoveBy(3);
    const int32_t id = data->FieldByName("ID")->AsInteger();
    data->Edit();
    data->FieldByName("NOMBRE")->SetAsString("cambiado");
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, k});
      try {
        data->Post();
        reachedTheEnd = faults.Injected(TOsCall::Pwrite) == 0;
        ASSERT_TRUE(reachedTheEnd) << "a post passed a failed write";
      } catch (const EOrdoEngineError& error) {
        EXPECT_TRUE(NamesTable(error, "Temas")) << error.what();
        EXPECT_EQ(data->State(), tk::dsEdit);
        EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "cambiado");
      }
    }
    if (!reachedTheEnd) data->Post();
    EXPECT_EQ(data->State(), tk::dsBrowse);
    data->Close();
    data->Open();
    EXPECT_EQ(data->RecordCount(), 10);
    std::vector<std::string> names;
    for (data->First(); !data->Eof(); data->Next()) {
      if (data->FieldByName("ID")->AsInteger() == id)
        names.push_back(data->FieldByName("NOMBRE")->AsString());
    }
    EXPECT_EQ(names, std::vector<std::string>{"cambiado"});
  }
  EXPECT_TRUE(reachedTheEnd);
}

TEST(OrdoDataSetFaults, AReadFailingWhileScrollingRaisesItsErrorAndTheDataSetGoesOn) {
  TEngineFixture engine;
  engine.CreateTable("Temas", TopicsLayout());
  const uint32_t records = 3000;  // more than the record cache holds
  FillTable(engine.Directory(), "Temas", records, [](uint32_t i) {
    return TRecordValues{std::monostate(), "tema " + std::to_string(i), int64_t(i)};
  });
  tk::TComponent owner(nullptr);
  auto* data = new TCursorDataSet(&owner, engine.Directory(), "Temas");
  data->SetPhysicalOrder(true);
  data->Open();
  uint16_t code = 0;
  int32_t reached = 0;
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, 0, -1});
    try {
      for (int i = 0; i < static_cast<int>(records) && !data->Eof(); ++i) data->Next();
    } catch (const EOrdoEngineError& error) {
      code = error.ErrorCode;
      EXPECT_NE(error.OSErrorCode, 0);
    }
    EXPECT_GT(faults.Injected(TOsCall::Pread), 0);
    reached = data->FieldByName("NUMERO")->AsInteger();
  }
  EXPECT_NE(code, 0);
  EXPECT_NE(code, ORDO_EOF);
  EXPECT_LT(reached, static_cast<int32_t>(records));
  // With the disk back, the scroll goes on to the end.
  data->Refresh();
  while (!data->Eof()) data->Next();
  EXPECT_EQ(data->FieldByName("NUMERO")->AsInteger(), static_cast<int32_t>(records));
  EXPECT_EQ(data->RecNo(), static_cast<int32_t>(records));
}

// Topics in name order under a filter that shows one in kEvery, on a
// session whose caches hold a few records and one index page: the records
// of a window are read from the files (a filter reads no run ahead; a read
// brings the records around the one asked for), and each such read needs the
// table's read lock (shared open, no strict detection).
class OrdoDataSetWindowLock : public ::testing::Test {
 protected:
  // The dataset, with the change-then-first step open to the tests.
  class TWindowDataSet : public TCursorDataSet {
   public:
    using TCursorDataSet::TCursorDataSet;
    using TOrdoDataSet::ChangeThenFirst;
  };

  static constexpr uint32_t kRecords = 2000;
  static constexpr int32_t kEvery = 25;
  static constexpr int32_t kWindow = 20;

  void SetUp() override {
    engine_.Session().DataBufferSize = 256;
    engine_.Session().IndexBufferSize = 8192;
    engine_.CreateTable("Temas", TopicsLayout());
    FillTable(engine_.Directory(), "Temas", kRecords, [](uint32_t i) {
      return TRecordValues{std::monostate(), "tema " + std::to_string(10000 + i),
                           int64_t(i % kEvery == 0 ? 1 : 0)};
    });
    window_ = new TWindowDataSet(&owner_, engine_.Directory(), "Temas", "PorNombre");
    data_ = window_;
    data_->SetFilter("NUMERO = 1");
    data_->SetFiltered(true);
    source_.SetDataSet(data_);
    link_.SetBufferCount(kWindow);
    link_.SetDataSource(&source_);
    data_->Open();
  }
  void TearDown() override { link_.SetDataSource(nullptr); }

  // The ids of the window, read by moving through it (no reads).
  std::vector<int32_t> WindowIds() {
    std::vector<int32_t> ids;
    const int64_t reads = data_->RecordReads();
    for (int32_t i = 0; i < data_->WindowRecordCount(); ++i) {
      if (i > 0) data_->Next();
      ids.push_back(data_->FieldByName("ID")->AsInteger());
    }
    EXPECT_EQ(data_->RecordReads(), reads) << "the window was read once";
    return ids;
  }
  // kWindow ids of visible records from the first one given.
  static std::vector<int32_t> Ids(int32_t first) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < kWindow; ++i) ids.push_back(first + i * kEvery);
    return ids;
  }
  // The lock calls of taking the table's read lock once and giving it back.
  int LockRoundCalls() {
    TScopedOsFaults seam;
    data_->Handle()->HoldReadLock();
    data_->Handle()->ReleaseReadLock();
    return seam.Calls(TOsCall::FcntlLock);
  }
  // A post, refused at once if a read lock of this process were still held.
  void Post() {
    data_->Edit();
    data_->FieldByName("NUMERO")->SetAsInteger(1);
    data_->Post();
    EXPECT_EQ(data_->State(), tk::dsBrowse);
  }

  TEngineFixture engine_;
  tk::TComponent owner_{nullptr};
  tk::TDataSource source_{&owner_};
  tk::test::TRecordingLink link_;
  TCursorDataSet* data_ = nullptr;
  TWindowDataSet* window_ = nullptr;
};

TEST_F(OrdoDataSetWindowLock, AWindowFillTakesTheReadLockOnceAndGivesItBack) {
  // The lock calls of taking the table's read lock once and giving it back,
  // and the file reads of its change check.
  int once = 0;
  int onceReads = 0;
  {
    TScopedOsFaults seam;
    data_->Handle()->HoldReadLock();
    data_->Handle()->ReleaseReadLock();
    once = seam.Calls(TOsCall::FcntlLock);
    onceReads = seam.Calls(TOsCall::Pread);
  }
  ASSERT_GT(once, 0);
  // Twenty records from the files, forwards and backwards.
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    int locks = 0;
    int reads = 0;
    {
      TScopedOsFaults seam;
      if (forward) {
        data_->First();
      } else {
        data_->Last();
      }
      locks = seam.Calls(TOsCall::FcntlLock);
      reads = seam.Calls(TOsCall::Pread);
    }
    // The window spans kWindow * kEvery entries of the name order: its
    // leaves and its records' runs came from the files, besides what the
    // lock's change check read (a record run brings several of the window's
    // records at once).
    EXPECT_GE(reads - onceReads, kWindow / 2) << "the window came from the files";
    // Once, whatever the window's size: the move to the first (last) record,
    // its read and the rest of the window (the move to the last record also
    // completes the filter over the table, which a walk from the start
    // evaluates only as far as it goes).
    EXPECT_EQ(locks, once);
    EXPECT_EQ(data_->WindowRecordCount(), kWindow);
    if (forward) {
      EXPECT_EQ(WindowIds(), Ids(kEvery));
    } else {
      data_->MoveBy(-(kWindow - 1));
      EXPECT_EQ(WindowIds(), Ids(kRecords - (kWindow - 1) * kEvery));
    }
    Post();
  }
}

TEST_F(OrdoDataSetWindowLock, AChangeAndTheFirstWindowShareOneReadLockOutsideTheEvents) {
  const int once = LockRoundCalls();
  ASSERT_GT(once, 0);
  // The change moves the cursor to the end (its pages and the filter's
  // records come from the files: alone, it takes the read lock).
  struct TCase {
    const char* Name;
    bool Handler;      // a BeforeScroll handler runs between change and reads
    bool Changed;      // the change answers true (First follows)
    bool Fails;        // the change raises an engine error
    int Rounds;        // lock rounds in all
  };
  const TCase cases[] = {
      {"change then first", false, true, false, 1},
      {"with a BeforeScroll handler", true, true, false, 2},
      {"no change", false, false, false, 1},
      {"failing change", false, true, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    data_->Last();
    int locks = 0;
    int atHandler = -1;
    int atAfter = -1;
    bool raised = false;
    {
      TScopedOsFaults seam;
      if (c.Handler) data_->BeforeScroll = [&](tk::TDataSet*) {
        atHandler = seam.Calls(TOsCall::FcntlLock);
      };
      data_->AfterScroll = [&](tk::TDataSet*) { atAfter = seam.Calls(TOsCall::FcntlLock); };
      try {
        window_->ChangeThenFirst([&] {
          data_->Handle()->SetToEnd();
          if (c.Fails) RaiseEngineError(ORDO_READERR, {.Table = "Temas"});
          return c.Changed;
        });
      } catch (const EOrdoEngineError& error) {
        EXPECT_EQ(error.ErrorCode, ORDO_READERR);
        raised = true;
      }
      locks = seam.Calls(TOsCall::FcntlLock);
      data_->BeforeScroll = nullptr;
      data_->AfterScroll = nullptr;
    }
    EXPECT_EQ(raised, c.Fails);
    EXPECT_EQ(locks, c.Rounds * once);
    // The events ran with the lock given back: BeforeScroll after the
    // change's round, AfterScroll after every round (First ran).
    EXPECT_EQ(atHandler, c.Handler ? once : -1);
    EXPECT_EQ(atAfter, c.Changed && !c.Fails ? c.Rounds * once : -1);
    if (c.Changed && !c.Fails) {
      EXPECT_EQ(data_->WindowRecordCount(), kWindow);
      EXPECT_EQ(WindowIds(), Ids(kEvery));
    }
    // Nothing stays held: the dataset posts.
    data_->First();
    Post();
  }
}

TEST_F(OrdoDataSetWindowLock, ANewFilterAndItsFirstWindowTakeTheReadLockOnce) {
  const int once = LockRoundCalls();
  ASSERT_GT(once, 0);
  // Filters that show the same records: a filtered dataset reads its first
  // window again (with the new filter, in the same round); an unfiltered
  // one given the text it has reads nothing.
  struct TCase {
    const char* Filter;
    bool Filtered;
    int Rounds;
  };
  const TCase cases[] = {{"NUMERO = 1 AND ID >= 1", true, 1},
                         {"NUMERO = 1 AND ID >= 1", true, 1},
                         {"NUMERO = 1", true, 1},
                         {"NUMERO = 1", false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Filter << " " << c.Filtered);
    data_->SetFiltered(c.Filtered);
    data_->Last();
    int locks = 0;
    {
      TScopedOsFaults seam;
      data_->SetFilter(c.Filter);
      locks = seam.Calls(TOsCall::FcntlLock);
    }
    EXPECT_EQ(locks, c.Rounds * once);
    if (c.Filtered) {
      EXPECT_EQ(data_->WindowRecordCount(), kWindow);
      EXPECT_EQ(WindowIds(), Ids(kEvery));
    }
    data_->First();
    Post();
  }
  data_->SetFiltered(true);
}

TEST_F(OrdoDataSetWindowLock, AFillThatFailsGivesTheReadLockBack) {
  // The k-th lock call or file read of the fill fails (a lock is retried, so
  // its fill may still pass); every k until a fill meets no failure.
  for (const TOsCall call : {TOsCall::FcntlLock, TOsCall::Pread}) {
    bool failed = false;
    bool clean = false;
    for (int k = 0; k < 400 && !clean; ++k) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(call) << " " << k);
      data_->Last();
      {
        TScopedOsFaults faults;
        faults.Add({call, EIO, k});
        try {
          data_->First();
        } catch (const EOrdoEngineError& error) {
          EXPECT_NE(error.ErrorCode, 0);
          failed = true;
        }
        clean = faults.Injected(call) == 0;
      }
      // Nothing of the fill stays held: the dataset reads and posts.
      data_->Refresh();
      data_->First();
      EXPECT_EQ(WindowIds(), Ids(kEvery));
      data_->First();
      Post();
    }
    EXPECT_TRUE(clean);
    EXPECT_TRUE(failed) << "some failure reached the fill";
  }
}

}  // namespace
}  // namespace ordo::test
