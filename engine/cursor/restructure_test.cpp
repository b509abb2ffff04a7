#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "platform/testing/change_trap.h"

namespace ordo::test {
namespace {

// What a restructure is asked, beside the definitions.
struct TOptions {
  int64_t LastAutoInc = -1;
  bool NoBackup = false;
  const TLanguageStringList* StopWords = nullptr;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
};

struct TLoss {
  uint8_t Cause;
  std::string Context;
  friend bool operator==(const TLoss&, const TLoss&) = default;
};

class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateBaseTable(fx_.Directory(), "Temas"); }

  void Append(const std::vector<TRow>& rows) { AppendRows(fx_.Directory(), "Temas", rows); }
  void Erase(uint32_t id) { EraseRecord(fx_.Directory(), "Temas", id); }

  void Restructure(TCursorDefinition definition, const TOptions& options = {}) {
    TDataCursor cursor(fx_.Directory());
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    if (onLoss_) cursor.SetDataLostEvent(onLoss_);
    cursor.SetRestructureProgressEvent(
        [this](TDataCursor&, uint16_t percent) { progress_.push_back(percent); });
    definition.UserMajorVersion = 3;
    definition.UserMinorVersion = 4;
    definition.StopWords = options.StopWords;
    definition.SpaceChars = options.SpaceChars;
    definition.IncludeChars = options.IncludeChars;
    cursor.RestructureTable(definition, {.AllowNoPrimaryKey = true,
                                         .LastAutoIncValue = options.LastAutoInc,
                                         .NoBackup = options.NoBackup});
    EXPECT_FALSE(cursor.GetOpen());
  }

  // Records the losses; answers continue and stop-asking by the callback.
  void RecordLosses(std::function<void(size_t, bool&, bool&)> answer = {}) {
    onLoss_ = [this, answer](TDataCursor&, uint8_t cause, std::string_view context, bool& go,
                             bool& stop) {
      losses_.push_back({cause, std::string(context)});
      if (answer) answer(losses_.size(), go, stop);
    };
  }

  TRecordTexts Records() { return ReadRecordTexts(fx_.Directory(), "Temas", &last_auto_inc_); }

  std::string Check() {
    TDataTable& table = fx_.OpenTable("Temas", true);
    std::string result = CheckTableContents(table);
    fx_.CloseTable(table);
    return result;
  }

  std::string Folder() const { return fx_.FolderPath(); }
  bool Has(const char* name) const { return TakeFolderSnapshot(Folder()).count(name) == 1; }

  TEngineFixture fx_;
  TDataLostEvent onLoss_;
  std::vector<TLoss> losses_;
  std::vector<uint16_t> progress_;
  uint32_t last_auto_inc_ = 0;
};

const std::vector<TRow> kRows = {{"uno", 1, "12", "primera nota"},
                                 {"dos", 9, "abc", ""},
                                 {"tres", 3, "", "tercera"},
                                 {"cuatro", std::nullopt, "7", "cuarta nota"}};

TEST_F(RestructureTest, EachChangeTakesTheCheapestPath) {
  enum class TWay { InPlace, IndexRebuild, FullRebuild };
  struct Case {
    const char* Name;
    std::function<void(TCursorDefinition&, TOptions&)> Change;
    TWay Way;
  };
  static TLanguageStringList stopWords(0, 0, true);
  stopWords.Add("DE");
  const std::vector<Case> cases = {
      {"field renamed", [](auto& d, auto&) { d.Fields[1].Name.Assign("TITULO"); }, TWay::InPlace},
      {"description", [](auto& d, auto&) { d.Description = "Temas del banco"; }, TWay::InPlace},
      {"last auto-increment", [](auto&, auto& o) { o.LastAutoInc = 40; }, TWay::InPlace},
      {"index renamed", [](auto& d, auto&) { d.Indexes[1].Name.Assign("PorTitulo"); },
       TWay::InPlace},
      {"maximum", [](auto& d, auto&) { d.Fields[2].MaxValue.Assign("100"); }, TWay::FullRebuild},
      {"type",
       [](auto& d, auto&) {
         d.Fields[3].FieldType = eftInteger;
         d.Fields[3].DeclaredSize = 0;
       },
       TWay::FullRebuild},
      {"locale", [](auto& d, auto&) { d.LanguageID = 1034; }, TWay::FullRebuild},
      {"block size", [](auto& d, auto&) { d.BlobBlockSize = 1024; }, TWay::FullRebuild},
      {"encryption",
       [](auto& d, auto&) {
         d.Encrypted = true;
         d.Password = "clave";
       },
       TWay::FullRebuild},
      {"index added",
       [](auto& d, auto&) {
         d.SecondaryIndexCount = 2;
         d.Indexes[2] = BaseLayout().IndexDescriptor({"PorNumero", {kNumber}}, false);
       },
       TWay::IndexRebuild},
      {"index dropped", [](auto& d, auto&) { d.SecondaryIndexCount = 0; }, TWay::IndexRebuild},
      {"stop words", [](auto&, auto& o) { o.StopWords = &stopWords; }, TWay::IndexRebuild},
      {"space characters", [](auto&, auto& o) { o.SpaceChars.Include('-'); }, TWay::IndexRebuild},
  };
  Append(kRows);
  Erase(2);
  const TRecordTexts before = Records();
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RestoreFolderSnapshot(Folder(), original);
    progress_.clear();
    TCursorDefinition definition = BaseDefinition();
    TOptions options;
    c.Change(definition, options);
    if (definition.Encrypted) fx_.Session().AddPassword(definition.Password);
    ASSERT_NO_THROW(Restructure(definition, options));
    const TFolderSnapshot after = TakeFolderSnapshot(Folder());
    EXPECT_EQ(after.count("Temas.DBK") == 1, c.Way == TWay::FullRebuild);
    EXPECT_EQ(after.count("Temas.IBK") == 1, c.Way != TWay::InPlace);
    EXPECT_EQ(after.count("Temas.RCV"), 0U);
    // An index rebuild that marks no index (one dropped) reports nothing.
    EXPECT_EQ(progress_.empty(), c.Way == TWay::InPlace || std::string(c.Name) == "index dropped");
    if (!progress_.empty()) {
      EXPECT_EQ(progress_.back(), 100);
    }
    if (c.Way == TWay::InPlace) {
      // The records are the bytes they were: only the head changed.
      const std::vector<uint8_t>& old = original.at("Temas.DAT");
      const std::vector<uint8_t>& now = after.at("Temas.DAT");
      const size_t head = kDataHeaderSize + kFieldDescriptorSize * 5;
      ASSERT_EQ(old.size(), now.size());
      EXPECT_TRUE(std::equal(old.begin() + head, old.end(), now.begin() + head));
      EXPECT_EQ(after.at("Temas.BLB"), original.at("Temas.BLB"));
    }
    EXPECT_EQ(Check(), "");
    const auto records = Records();
    ASSERT_EQ(records.size(), before.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].at("#id"), before[i].at("#id"));
      if (c.Way != TWay::FullRebuild || std::string(c.Name) != "type") {
        EXPECT_EQ(records[i].at("NUMERO"), before[i].at("NUMERO"));
      }
    }
    EXPECT_EQ(last_auto_inc_, options.LastAutoInc == -1 ? 4U : 40U);
  }
}

TEST_F(RestructureTest, FullRebuildConvertsMatchesByNumberAndReportsLosses) {
  Append(kRows);
  Erase(2);
  TCursorDefinition definition = BaseDefinition();
  // CODIGO becomes an integer with a default, NOTAS a string, NUMERO goes,
  // a new field comes with a default.
  definition.Fields[3].FieldType = eftInteger;
  definition.Fields[3].DeclaredSize = 0;
  definition.Fields[3].DefaultValue.Assign("77");
  definition.Fields[4].FieldType = eftString;
  definition.Fields[4].SubType = 0;
  definition.Fields[4].DeclaredSize = 20;
  definition.Indexes[kTextIndexSlot] = TIndexDescriptor{};
  definition.Fields.erase(definition.Fields.begin() + 2);
  TTableLayout extra;
  extra.Fields = {{"NUEVO", eftInteger, 0, 0, 0, 0, "5"}};
  TFieldDescriptor added = extra.FieldDescriptors()[0];
  added.FieldNumber = 9;
  definition.Fields.push_back(added);
  RecordLosses([](size_t count, bool&, bool& stop) { stop = count == 4; });
  Restructure(definition);
  // Per record in order: NUMERO dropped (3); "abc" of record 2 is gone with
  // its record; NOTAS is a BLOB going into a string (4). Stop-asking after
  // the fourth report.
  EXPECT_EQ(losses_,
            (std::vector<TLoss>{{3, "NUMERO"}, {4, "NOTAS"}, {3, "NUMERO"}, {4, "NOTAS"}}));
  const auto records = Records();
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].at("#id"), "1");
  EXPECT_EQ(records[0].at("CODIGO"), "12");
  EXPECT_EQ(records[1].at("#id"), "3");
  EXPECT_EQ(records[1].at("CODIGO"), "77");  // blank takes the new default
  EXPECT_EQ(records[2].at("#id"), "4");
  EXPECT_EQ(records[2].at("NOTAS"), "<blank>") << "a BLOB value goes into no other type";
  EXPECT_EQ(records[2].at("NUEVO"), "5");
  EXPECT_EQ(records[0].count("NUMERO"), 0U);
  EXPECT_EQ(last_auto_inc_, 4U);
  EXPECT_EQ(Check(), "");
}

TEST_F(RestructureTest, NotANumberConvertsToZeroNotBlank) {
  Append({{"uno", 1, "abc", ""}, {"dos", 2, "15", ""}});
  TCursorDefinition definition = BaseDefinition();
  definition.Fields[3].FieldType = eftInteger;
  definition.Fields[3].DeclaredSize = 0;
  RecordLosses();
  Restructure(definition);
  EXPECT_EQ(losses_, (std::vector<TLoss>{{4, "CODIGO"}}));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].at("CODIGO"), "0");
  EXPECT_EQ(records[1].at("CODIGO"), "15");
}

TEST_F(RestructureTest, BlobsAndIdsSurviveACopyWithBackupsOfTheOldFiles) {
  Append(kRows);
  Erase(1);
  const auto before = Records();
  for (const char* ext : {".DBK", ".IBK", ".BBK"}) {
    platform::test::WriteFileText(fx_.Path(std::string("Temas") + ext), "older");
  }
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  TCursorDefinition definition = BaseDefinition();
  definition.Fields[1].DeclaredSize = 40;
  definition.Fields[1].PhysicalSize = 41;
  Restructure(definition);
  EXPECT_EQ(Records(), before);
  const TFolderSnapshot after = TakeFolderSnapshot(Folder());
  EXPECT_EQ(after.at("Temas.DBK"), original.at("Temas.DAT"));
  EXPECT_EQ(after.at("Temas.IBK"), original.at("Temas.IDX"));
  EXPECT_EQ(after.at("Temas.BBK"), original.at("Temas.BLB"));
  EXPECT_EQ(Check(), "");
}

// A stop through the handler, and a lost record without a handler, leave
// the table byte for byte and nothing else behind.
TEST_F(RestructureTest, StopOrUnhandledRecordLossLeavesTheTableAsItWas) {
  Append(kRows);
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  TCursorDefinition definition = BaseDefinition();
  definition.Fields[2].MaxValue.Assign("5");  // record 2 (9) breaks it
  // Without a handler: the append's error, with its field.
  try {
    Restructure(definition);
    ADD_FAILURE() << "a record was lost without a handler";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_MAXVALERR);
    EXPECT_EQ(e.ContextStrings[ceField], "NUMERO");
  }
  EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
  // The handler stops at the first loss.
  RecordLosses([](size_t, bool& go, bool&) { go = false; });
  Restructure(definition);
  EXPECT_EQ(losses_, (std::vector<TLoss>{{2, "NUMERO"}}));
  EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
  // Going on leaves the record out.
  losses_.clear();
  RecordLosses();
  Restructure(definition);
  EXPECT_EQ(losses_, (std::vector<TLoss>{{2, "NUMERO"}}));
  EXPECT_EQ(Records().size(), 3U);
  EXPECT_EQ(Check(), "");
}

TEST_F(RestructureTest, RefusalsChangeNothing) {
  Append(kRows);
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  TOptions options;
  options.LastAutoInc = 3;  // id 4 is in use
  try {
    Restructure(BaseDefinition(), options);
    ADD_FAILURE() << "a last auto-increment value below an id in use was taken";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_FLDLIMIT);
  }
  EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
  auto holder = fx_.OpenCursor("Temas");
  try {
    TCursorDefinition definition = BaseDefinition();
    definition.Fields[2].MaxValue.Assign("100");
    Restructure(definition);
    ADD_FAILURE() << "a table open elsewhere was restructured";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_OSEACCES);
  }
  holder->CloseCursor();
  EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
}

// A unique index added over repeated values: going on removes the later
// records (their BLOB blocks freed); a stop gives back all three files.
TEST_F(RestructureTest, IndexRebuildOverDuplicatesRemovesOrRestores) {
  Append({{"a", 1, "x", "nota a"},
          {"b", 2, "x", "nota b"},
          {"c", 1, "y", "nota c"},
          {"d", 2, "y", "nota d"},
          {"e", 3, "z", "nota e"}});
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  struct Case {
    const char* Name;
    std::vector<TIndexLayout> Added;
    std::vector<TLoss> Losses;
    std::vector<std::string> Kept;
  };
  const std::vector<Case> cases = {
      {"one index",
       {{"PorNumero", {kNumber}, true}},
       {{1, "PorNumero"}, {1, "PorNumero"}},
       {"1", "2", "5"}},
      {"two indexes",
       {{"PorNumero", {kNumber}, true}, {"PorCodigo", {kCode}, true}},
       // b repeats a's code, c a's number; d then repeats nothing left.
       {{1, "PorCodigo"}, {1, "PorNumero"}},
       {"1", "4", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorDefinition definition = BaseDefinition();
    for (const TIndexLayout& index : c.Added) {
      definition.Indexes[++definition.SecondaryIndexCount] =
          BaseLayout().IndexDescriptor(index, false);
    }
    for (const bool stop : {true, false}) {
      RestoreFolderSnapshot(Folder(), original);
      losses_.clear();
      RecordLosses([stop](size_t, bool& go, bool&) { go = !stop; });
      TCursorDefinition copy = definition;
      Restructure(copy);
      if (stop) {
        EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
        continue;
      }
      EXPECT_EQ(losses_, c.Losses);
      std::vector<std::string> ids;
      for (const auto& record : Records()) ids.push_back(record.at("#id"));
      EXPECT_EQ(ids, c.Kept);
      EXPECT_EQ(Check(), "");
    }
  }
}

// A copy into a new table (a field added) with a unique index over repeated
// values and no handler: the first record an append in physical order
// would refuse stops the run with that refusal (a repeat before a broken
// maximum is the key violation of the index that refuses it, a broken
// maximum before the first repeat its own error), and the table stays as
// it was.
TEST_F(RestructureTest, ACopyWithoutHandlerStopsAtTheFirstRefusedRecord) {
  Append({{"a", 1, "x", "nota a"},
          {"b", 2, "x", "nota b"},
          {"c", 9, "y", "nota c"},
          {"d", 1, "z", "nota d"},
          {"e", 3, "z", "nota e"}});
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  struct TCase {
    const char* Name;
    std::vector<TIndexLayout> Added;
    const char* MaxNumber;  // "" none
    uint16_t Code;
    std::string Context;  // index or field
  };
  const std::vector<TCase> cases = {
      {"repeat only", {{"PorNumero", {kNumber}, true}}, "", ORDO_KEYVIOL, "PorNumero"},
      // b repeats a's code before d repeats a's number.
      {"first repeat decides",
       {{"PorNumero", {kNumber}, true}, {"PorCodigo", {kCode}, true}},
       "",
       ORDO_KEYVIOL,
       "PorCodigo"},
      {"repeat before a broken maximum",
       {{"PorCodigo", {kCode}, true}},
       "5",
       ORDO_KEYVIOL,
       "PorCodigo"},
      {"broken maximum before a repeat",
       {{"PorNumero", {kNumber}, true}},
       "5",
       ORDO_MAXVALERR,
       "NUMERO"},
      {"repeats allowed", {{"PorNumero", {kNumber}, false}}, "", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RestoreFolderSnapshot(Folder(), original);
    TCursorDefinition definition = BaseDefinition();
    for (const TIndexLayout& index : c.Added) {
      definition.Indexes[++definition.SecondaryIndexCount] =
          BaseLayout().IndexDescriptor(index, false);
    }
    if (*c.MaxNumber != 0) definition.Fields[kNumber - 1].MaxValue.Assign(c.MaxNumber);
    TTableLayout extra;
    extra.Fields = {{"NUEVO", eftInteger, 0, 0, 0, 0, "5"}};
    TFieldDescriptor added = extra.FieldDescriptors()[0];
    added.FieldNumber = 9;
    definition.Fields.push_back(added);
    uint16_t code = 0;
    std::string context;
    try {
      Restructure(definition);
    } catch (const EOrdoEngineError& e) {
      code = e.ErrorCode;
      context = e.ContextStrings[code == ORDO_KEYVIOL ? ceIndex : ceField];
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(context, c.Context);
    if (c.Code != 0) {
      EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
      continue;
    }
    auto cursor = fx_.OpenCursor("Temas");
    cursor->SetIndexName("PorNumero");
    std::vector<std::string> names;
    for (const TRecordValues& row : test::ReadAll(*cursor)) {
      names.push_back(std::get<std::string>(row[kName - 1]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "b", "e", "c"}));
    cursor->CloseCursor();
    EXPECT_EQ(Check(), "");
  }
}

// A failure at any file-changing call of each path leaves the old table
// byte for byte (nothing left over, nothing held); after the commit the
// new one. A run after the fault completes.
TEST_F(RestructureTest, FaultAtEveryChangingCallOfEachPathLeavesOldOrNew) {
  Append(kRows);
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  struct Case {
    const char* Name;
    std::function<void(TCursorDefinition&)> Change;
  };
  const std::vector<Case> cases = {
      {"in place", [](auto& d) { d.Description = "otra"; }},
      {"index rebuild",
       [](auto& d) {
         d.SecondaryIndexCount = 2;
         d.Indexes[2] = BaseLayout().IndexDescriptor({"PorNumero", {kNumber}, true}, false);
       }},
      {"index rebuild, no record can go",
       [](auto& d) {
         d.SecondaryIndexCount = 2;
         d.Indexes[2] = BaseLayout().IndexDescriptor({"PorNumero", {kNumber}}, false);
         d.Description = "otra";
       }},
      {"full rebuild", [](auto& d) { d.Fields[2].MaxValue.Assign("100"); }},
  };
  for (const Case& c : cases) {
    TCursorDefinition definition = BaseDefinition();
    c.Change(definition);
    RestoreFolderSnapshot(Folder(), original);
    int64_t calls = 0;
    {
      platform::test::TScopedChangeTrap counter;
      Restructure(definition);
      calls = counter.Calls();
    }
    const TFolderSnapshot changed = TakeFolderSnapshot(Folder());
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message() << c.Name << ": EIO at call " << n << " of " << calls);
      RestoreFolderSnapshot(Folder(), original);
      bool raised = false;
      {
        platform::test::TScopedChangeTrap trap(n, EIO);
        try {
          Restructure(definition);
        } catch (const EOrdoEngineError&) {
          raised = true;
        }
      }
      EXPECT_NO_THROW(fx_.Directory().TableExists("Temas", false));
      if (raised) {
        EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
        EXPECT_NO_THROW(Restructure(definition));
      }
      EXPECT_EQ(TakeFolderSnapshot(Folder()).count("Temas.RCV"), 0U);
      EXPECT_NO_THROW(EXPECT_EQ(Check(), ""));
      EXPECT_EQ(Records().size(), kRows.size());
    }
    (void)changed;
  }
}

// A copy into a new table without a data-lost handler takes each stored
// memo value of a field outside the full-text index block by block; a
// handler, or a changed block size, takes it through an open value.
class RestructureMemoCopyTest : public RestructureTest {
 protected:
  void SetUp() override { CreateBaseTable(fx_.Directory(), "Temas", Plain()); }

  // The base table without its full-text index.
  static TCursorDefinition Plain() { return TCursorDefinition::FromLayout(BaseLayout()); }

  // A field added (a copy into a new table), with that block size.
  static TCursorDefinition Widened(uint16_t blockSize = 512) {
    TCursorDefinition definition = Plain();
    definition.BlobBlockSize = blockSize;
    TTableLayout extra;
    extra.Fields = {{"NUEVO", eftInteger}};
    TFieldDescriptor added = extra.FieldDescriptors()[0];
    added.FieldNumber = 9;
    definition.Fields.push_back(added);
    return definition;
  }

  // Each record's id and memo bytes.
  std::vector<std::pair<std::string, std::string>> Notes() {
    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& record : Records()) notes.emplace_back(record.at("#id"), record.at("NOTAS"));
    return notes;
  }
};

// Bytes 0 .. 255 over and over from seed: zeros inside the value too.
std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(uint8_t(seed + i * 7));
  return bytes;
}

// 512-byte blocks carry 494 data bytes.
const std::vector<TRow> kMemoRows = {{"vacio", 1, "", ""},
                                     {"uno", 2, "", "x"},
                                     {"lleno", 3, "", Pattern(494, 1)},
                                     {"dos bloques", 4, "", Pattern(495, 2)},
                                     {"varios", 5, "", Pattern(5000, 3)},
                                     {"corta", 6, "", "nota corta"}};

TEST_F(RestructureMemoCopyTest, ValuesArriveByteForByteWhicheverWayTheyGo) {
  Append(kMemoRows);
  Erase(2);  // its block goes to the free chain, which the copy leaves behind
  const auto before = Notes();
  ASSERT_EQ(before.size(), 5U);
  ASSERT_EQ(before[0].second, "<blank>");
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  struct TCase {
    const char* Name;
    uint16_t BlockSize;
    bool Handler;
  };
  const std::vector<TCase> cases = {{"block by block", 512, false},
                                    {"open values (a handler)", 512, true},
                                    {"another block size", 1024, false}};
  std::map<std::string, std::vector<uint8_t>> blobFiles;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RestoreFolderSnapshot(Folder(), original);
    onLoss_ = nullptr;
    losses_.clear();
    if (c.Handler) RecordLosses();
    Restructure(Widened(c.BlockSize));
    EXPECT_TRUE(losses_.empty());
    EXPECT_EQ(Notes(), before);
    EXPECT_EQ(Check(), "");
    blobFiles[c.Name] = TakeFolderSnapshot(Folder()).at("Temas.BLB");
  }
  // The same blocks, ids, links and header as the save of each value.
  EXPECT_EQ(blobFiles["block by block"], blobFiles["open values (a handler)"]);
  // Compacted: the freed block is not copied.
  EXPECT_LT(blobFiles["block by block"].size(), original.at("Temas.BLB").size());
  EXPECT_EQ(blobFiles["another block size"].size() % 1024, 512U);
}

// A damaged chain stops the copy with the error an open of the value
// gives, and a failed write anywhere in a copy that writes blocks back
// while it runs leaves the old table byte for byte.
TEST_F(RestructureMemoCopyTest, ADamagedValueOrAFailedWriteLeavesTheOldTable) {
  Append(kMemoRows);
  const TFolderSnapshot sound = TakeFolderSnapshot(Folder());
  {
    // The second block of "varios" (blocks 5 .. 15) names another value.
    TFolderSnapshot damaged = sound;
    std::vector<uint8_t>& blob = damaged.at("Temas.BLB");
    blob[512 + 5 * 512 + 10] ^= 0x5A;
    for (const bool handler : {false, true}) {
      SCOPED_TRACE(handler ? "open values" : "block by block");
      RestoreFolderSnapshot(Folder(), damaged);
      onLoss_ = nullptr;
      if (handler) RecordLosses();
      uint16_t code = 0;
      try {
        Restructure(Widened());
      } catch (const EOrdoEngineError& e) {
        code = e.ErrorCode;
      }
      EXPECT_EQ(code, ORDO_KEYORRECDELETED);
      EXPECT_EQ(TakeFolderSnapshot(Folder()), damaged);
    }
  }
  onLoss_ = nullptr;
  RestoreFolderSnapshot(Folder(), sound);
  // More blocks than the BLOB cache holds (64 of 512 bytes): the new
  // table's blocks are written back while the copy runs.
  std::vector<TRow> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({"fila", i, "", Pattern(900, uint8_t(i))});
  Append(rows);
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());
  const auto before = Notes();
  int64_t calls = 0;
  {
    platform::test::TScopedChangeTrap counter;
    Restructure(Widened());
    calls = counter.Calls();
  }
  for (const int error : {EIO, ENOSPC}) {
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message() << "error " << error << " at call " << n << " of " << calls);
      RestoreFolderSnapshot(Folder(), original);
      bool raised = false;
      {
        platform::test::TScopedChangeTrap trap(n, error);
        try {
          Restructure(Widened());
        } catch (const EOrdoEngineError&) {
          raised = true;
        }
      }
      // A note a failure after the commit left is carried out at the next
      // look at the table.
      EXPECT_NO_THROW(fx_.Directory().TableExists("Temas", false));
      if (raised) {
        EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
      }
      EXPECT_EQ(TakeFolderSnapshot(Folder()).count("Temas.RCV"), 0U);
      EXPECT_EQ(Notes(), before);
    }
  }
}

}  // namespace
}  // namespace ordo::test

namespace ordo::test {
namespace {

// A table without full text, restructured from definitions that leave the
// full-text slot blank as a create does, keeps its full-text descriptor:
// a description change stays in place.
TEST(RestructureBlankTextTest, ABlankFullTextSlotKeepsTheTablesOwn) {
  TEngineFixture fx;
  CreateTableWithCursor(fx.Directory(), "Temas", SampleTableLayout());
  TCursorDefinition definition = TCursorDefinition::FromLayout(SampleTableLayout());
  definition.Description = "sin texto";
  TDataCursor cursor(fx.Directory());
  cursor.SetTableName("Temas");
  cursor.SetExclusive(true);
  cursor.RestructureTable(definition, {.AllowNoPrimaryKey = true});
  EXPECT_EQ(cursor.GetDescription(), "sin texto");
  const TFolderSnapshot after = TakeFolderSnapshot(fx.FolderPath());
  EXPECT_EQ(after.count("Temas.IBK"), 0U) << SnapshotNames(after);
}

// An in-memory table takes no note and no backups: the copy replaces it in
// the in-memory database.
TEST(RestructureMemoryTest, AnInMemoryTableIsCopiedWithoutNoteOrBackups) {
  TEngineFixture fx;
  TDataDirectory& memory = fx.Session().OpenDataDirectory("Memory", "");
  {
    TDataCursor cursor(memory);
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    cursor.SetInMemory(true);
    TCursorDefinition definition = BaseDefinition();
    definition.Create(cursor);
  }
  TCursorDefinition definition = BaseDefinition();
  definition.Fields[2].MaxValue.Assign("100");
  {
    TDataCursor cursor(memory);
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    cursor.SetInMemory(true);
    definition.UserMajorVersion = 1;
    definition.UserMinorVersion = 2;
    definition.Description = "en memoria";
    cursor.RestructureTable(definition, {.AllowNoPrimaryKey = true});
    std::vector<std::string> names;
    memory.GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Temas"});
    EXPECT_EQ(cursor.GetDescription(), "en memoria");
    TFieldDescriptor field{};
    cursor.OpenCursor();
    cursor.GetFieldDescAt(3, field);
    EXPECT_EQ(field.MaxValue.Str(), "100");
    cursor.CloseCursor();
  }
  fx.Session().CloseDataDirectory(&memory);
}

}  // namespace
}  // namespace ordo::test
