// The full-text index of a cursor: its parameters in the index file (the
// built-in defaults, a round trip over several pages checked byte by byte,
// corrupt chains, the caller's read lock), word extraction, the "Sys Text"
// keys a post keeps, and the search of one value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::AppendBuffer;
using test::CreateMemoTable;
using test::ErrorCodeOf;
using test::FileBytes;
using test::kMemoName;
using test::kMemoNotes;
using test::MemoTableLayout;
using test::ModifyAtSlot;
using test::TEngineFixture;
using test::WriteBlobText;

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

TCharSet SetOf(std::string_view chars) {
  TCharSet set{};
  for (char c : chars) set.Include(static_cast<uint8_t>(c));
  return set;
}

class TextIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateMemoTable(Engine.Directory(), "Notas", MemoTableLayout());
    Index = Engine.Path("Notas.IDX");
  }

  // The payload bytes of the parameter pages, in chain order, each page's
  // 4083 bytes, read from the index file.
  std::vector<std::vector<uint8_t>> StoredPages() {
    TDataTable& table = Engine.OpenTable("Notas");
    uint32_t page = table.GetIndexFile().GetDataRootPageNumber(kTextIndexSlot);
    Engine.CloseTable(table);
    const std::vector<uint8_t> file = FileBytes(Index);
    std::vector<std::vector<uint8_t>> pages;
    while (page != 0 && pages.size() < 10) {
      const size_t at = size_t(page) * kIndexPageSize;
      EXPECT_EQ(file.at(at), ptData);
      pages.emplace_back(file.begin() + at + kPageHeaderSize, file.begin() + at + kIndexPageSize);
      page = GetLe32(file, at + 7);
    }
    return pages;
  }

  // Where the parameter chain's first page starts in the index file.
  size_t DataRootOffset() {
    TDataTable& table = Engine.OpenTable("Notas");
    const uint32_t page = table.GetIndexFile().GetDataRootPageNumber(kTextIndexSlot);
    Engine.CloseTable(table);
    return size_t(page) * kIndexPageSize;
  }

  void SetParams(const std::vector<std::string>& words, const TCharSet& space,
                 const TCharSet& include) {
    auto cursor = Engine.OpenCursor("Notas", true);
    TLanguageStringList list;
    for (const std::string& w : words) list.Add(w);
    cursor->SetTextIndexParams(&list, space, include);
    cursor->CloseCursor();
  }

  uint16_t LoadCode() {
    auto cursor = Engine.OpenCursor("Notas");
    return ErrorCodeOf([&] { cursor->GetStopWords(); });
  }

  TEngineFixture Engine;
  std::string Index;
};

TEST_F(TextIndexTest, WithoutStoredParametersTheDefaultsApplyAndNothingIsWritten) {
  const std::vector<uint8_t> before = FileBytes(Index);
  {
    auto cursor = Engine.OpenCursor("Notas");
    const TLanguageStringList& words = cursor->GetStopWords();
    ASSERT_EQ(words.Count(), int32_t(DefaultStopWords.size()));
    for (std::string_view w : DefaultStopWords) EXPECT_GE(words.IndexOf(w), 0) << w;
    TCharSet space{};
    TCharSet include{};
    cursor->GetSpaceChars(space);
    cursor->GetIncludeChars(include);
    EXPECT_EQ(space, DefaultSpaceChars());
    EXPECT_EQ(include, DefaultIncludeChars());
    // Only a cursor holding the table alone may set them.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->SetTextIndexParams(nullptr, space, include); }),
              ORDO_NEEDEXCLACCESS);
  }
  EXPECT_EQ(FileBytes(Index), before);
}

TEST_F(TextIndexTest, ParametersOverThreePagesRoundTripByteForByte) {
  std::vector<std::string> words;
  for (int i = 0; i < 700; ++i) words.push_back("PALABRA" + std::to_string(1000 + i));
  const TCharSet space = SetOf(" ,.;");
  const TCharSet include = SetOf("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  SetParams(words, space, include);

  // The items as they must lie: none straddles a page.
  std::vector<std::vector<uint8_t>> expected(1, std::vector<uint8_t>());
  const auto item = [&](const std::vector<uint8_t>& bytes) {
    if (expected.back().size() + bytes.size() > kPageEntrySpace) expected.emplace_back();
    expected.back().insert(expected.back().end(), bytes.begin(), bytes.end());
  };
  const auto u32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  item(u32(uint32_t(sorted.size())));
  for (const std::string& w : sorted) {
    item(u32(uint32_t(w.size())));
    item(std::vector<uint8_t>(w.begin(), w.end()));
  }
  for (const TCharSet* set : {&space, &include}) {
    item(u32(32));
    item(std::vector<uint8_t>(set->Bytes, set->Bytes + 32));
  }
  ASSERT_GE(expected.size(), 3u);
  const std::vector<std::vector<uint8_t>> stored = StoredPages();
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    expected[i].resize(kPageEntrySpace, 0);
    EXPECT_EQ(stored[i], expected[i]) << "page " << i;
  }

  auto cursor = Engine.OpenCursor("Notas");
  const TLanguageStringList& back = cursor->GetStopWords();
  ASSERT_EQ(back.Count(), int32_t(words.size()));
  for (int32_t i = 0; i < back.Count(); ++i) EXPECT_EQ(back.Strings(i), sorted[size_t(i)]);
  TCharSet set{};
  cursor->GetSpaceChars(set);
  EXPECT_EQ(set, space);
  cursor->GetIncludeChars(set);
  EXPECT_EQ(set, include);
  // Closing without a change writes nothing.
  const std::vector<uint8_t> before = FileBytes(Index);
  cursor->CloseCursor();
  EXPECT_EQ(FileBytes(Index), before);
}

TEST_F(TextIndexTest, CorruptChainsGiveIndexCorruptAndNeverHang) {
  SetParams({"UNO", "DOS"}, DefaultSpaceChars(), DefaultIncludeChars());
  const size_t root = DataRootOffset();
  const std::vector<uint8_t> good = FileBytes(Index);
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  const size_t payload = root + kPageHeaderSize;
  const std::vector<TCase> cases = {
      {"count -1", [&](auto& b) { PutLe32(b, payload, 0xFFFFFFFFu); }},
      {"word over 255 bytes", [&](auto& b) { PutLe32(b, payload + 4, 256); }},
      {"length beyond the page", [&](auto& b) { PutLe32(b, payload + 4, 5000); }},
      {"set length 31", [&](auto& b) { PutLe32(b, payload + 4 + 7 + 7, 31); }},
      // A huge count on a page that links to itself.
      {"cyclic chain",
       [&](auto& b) {
         PutLe32(b, payload, 0x7FFFFFFF);
         PutLe32(b, root + 7, uint32_t(root / kIndexPageSize));
       }},
      {"link to no page", [&](auto& b) { PutLe32(b, payload, 2000); }},
      {"not a data page", [&](auto& b) { b[root] = ptLeaf; }},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    WriteFileBytes(Index, bytes);
    EXPECT_EQ(LoadCode(), ORDO_INDEXCORRUPT) << c.Name;
  }
  WriteFileBytes(Index, good);
  EXPECT_EQ(LoadCode(), ORDO_NONE);
}

TEST_F(TextIndexTest, MutatedChainsGiveOnlyIndexCorrupt) {
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) words.push_back("W" + std::to_string(i));
  SetParams(words, DefaultSpaceChars(), DefaultIncludeChars());
  const size_t root = DataRootOffset();
  const std::vector<uint8_t> good = FileBytes(Index);
  const char* env = std::getenv("ORDO_FUZZ_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 200;
  std::mt19937 random(20261212);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> bytes = good;
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) {
      // Mostly the first page's header and length fields, sometimes anywhere.
      const size_t span = random() % 3 == 0 ? bytes.size() - root : 64;
      const size_t at = root + random() % span;
      bytes[at] = uint8_t(random() % 3 == 0 ? 0xFF : random());
    }
    WriteFileBytes(Index, bytes);
    const uint16_t code = LoadCode();
    EXPECT_TRUE(code == ORDO_NONE || code == ORDO_INDEXCORRUPT)
        << "round " << round << ": " << code;
  }
}

TEST_F(TextIndexTest, ALoadInsideTheCallersReadLockLeavesItHeld) {
  Engine.Session().SetStrictChangeDetection(true);
  auto cursor = Engine.OpenCursor("Notas");
  cursor->BeginRead();
  ASSERT_TRUE(cursor->GetTable()->GetReadLocked());
  EXPECT_EQ(cursor->GetStopWords().Count(), int32_t(DefaultStopWords.size()));
  EXPECT_TRUE(cursor->GetTable()->GetReadLocked());
  cursor->ReadUnlockTable();
  EXPECT_FALSE(cursor->GetTable()->GetReadLocked());
}

TEST_F(TextIndexTest, ParametersSetAreUsedAtOnceAndReadBackAfterReopening) {
  auto cursor = Engine.OpenCursor("Notas", true);
  TLanguageStringList list;
  list.Add("GATO");
  cursor->SetTextIndexParams(&list, DefaultSpaceChars(), DefaultIncludeChars());
  // A first use after the set keeps the values set.
  EXPECT_TRUE(cursor->IsStopWord("GATO"));
  EXPECT_FALSE(cursor->IsStopWord("THE"));
  cursor->CloseCursor();
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsStopWord("GATO"));
  EXPECT_FALSE(cursor->IsStopWord("THE"));
}

// --- Words ------------------------------------------------------------------------------

using TWords = std::vector<std::pair<std::string, uint32_t>>;

TEST_F(TextIndexTest, WordExtraction) {
  auto cursor = Engine.OpenCursor("Notas");
  const std::string longWord(70, 'x');
  struct TCase {
    std::string Text;
    bool Wildcards;
    TWords Words;
  };
  const std::vector<TCase> cases = {
      {"The cat and the CAT", false, {{"AND", 1}, {"CAT", 2}, {"THE", 2}}},
      {longWord + " y", false, {{std::string(61, 'X'), 1}, {"Y", 1}}},
      {"uno,dos;tres/cuatro", false, {{"CUATRO", 1}, {"DOS", 1}, {"TRES", 1}, {"UNO", 1}}},
      // A character outside both sets is dropped without ending the word.
      {"ga#to ga'to", false, {{"GATO", 2}}},
      {"gat* *", true, {{"*", 1}, {"GAT*", 1}}},
      {"gat* *", false, {{"GAT", 1}}},
      // Spanish letters are upper-cased byte by byte (Windows-1252).
      {"ni\xF1o NI\xD1O canci\xF3n", false, {{"CANCI\xD3N", 1}, {"NI\xD1O", 2}}},
      {"", false, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(cursor->ExtractWords(c.Text, c.Wildcards), c.Words) << c.Text;
  }
}

TEST_F(TextIndexTest, TextSearchAndTextOccursOfOneValue) {
  auto cursor = Engine.OpenCursor("Notas");
  const std::string value = "El gato negro y el gato blanco; the gatos";
  struct TCase {
    const char* Search;
    bool Found;
    int32_t Count;
  };
  for (const TCase& c :
       {TCase{"gato", true, 2}, TCase{"GATO negro", true, 3}, TCase{"gato perro", false, 2},
        TCase{"gat*", true, 3}, TCase{"perr*", false, 0}, TCase{"the", true, 0},
        TCase{"the and of", true, 0}, TCase{"th*", false, 0}, TCase{"", true, 0},
        TCase{"blanco*", true, 1}}) {
    EXPECT_EQ(cursor->TextSearch(kMemoNotes, c.Search, value), c.Found) << c.Search;
    EXPECT_EQ(cursor->TextOccurs(kMemoNotes, c.Search, value), c.Count) << c.Search;
  }
  // Through the evaluator's view of the cursor.
  TEvaluationCursor& evaluation = cursor->GetEvaluationCursor();
  EXPECT_TRUE(evaluation.TextSearch(kMemoNotes, "negro", value));
  EXPECT_EQ(evaluation.TextOccurs(kMemoNotes, "gato*", value), 3);
}

class TextKeysTest : public TextIndexTest {
 protected:
  void SetUp() override {
    TextIndexTest::SetUp();
    Cursor = Engine.OpenCursor("Notas", true);
  }

  std::vector<uint8_t> NewRecord(std::string_view name) {
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    Cursor->InitRecord(buffer.data());
    if (!name.empty()) {
      Cursor->PutField(kMemoName, buffer.data(), name.data(), uint32_t(name.size()));
    }
    return buffer;
  }

  std::vector<uint8_t> Record(uint32_t n) {
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    Cursor->Refresh();
    Cursor->SetToPhysicalRecord(n);
    EXPECT_EQ(Cursor->GetCurrentRecord(buffer.data()), ORDO_NONE);
    return buffer;
  }

  // The "Sys Text" keys as (field, word, record id) -> physical record,
  // the words the cursor holds back included.
  std::set<std::string> Keys() { return KeysOf(*Cursor); }
  static std::set<std::string> KeysOf(TDataCursor& cursor) {
    if (cursor.GetOpen()) cursor.SettleHeldWords();
    TIndexFile& file = cursor.GetTable()->GetIndexFile();
    test::TTreeTestCursor tree(file, kTextIndexSlot);
    test::TTreeCheck check(file, tree, kTextIndexSlot);
    EXPECT_EQ(check.Run(false), "");
    std::set<std::string> keys;
    for (const auto& [key, pointer] : check.Entries) {
      const uint16_t field = uint16_t(key[1] << 8 | key[2]);
      const std::string word(reinterpret_cast<const char*>(key.data() + 3),
                             strnlen(reinterpret_cast<const char*>(key.data() + 3), 61));
      keys.insert(std::to_string(field) + ":" + word + "@" + std::to_string(pointer));
    }
    return keys;
  }

  // Keys with the record number replaced by the record's place among the
  // records left (places: record number -> place), so that two tables
  // holding the same texts in the same order compare equal.
  static std::set<std::string> ByPlace(const std::set<std::string>& keys,
                                       const std::map<uint32_t, uint32_t>& places) {
    std::set<std::string> placed;
    for (const std::string& key : keys) {
      const size_t at = key.rfind('@');
      const uint32_t n = uint32_t(std::stoul(key.substr(at + 1)));
      placed.insert(key.substr(0, at) + "#" + std::to_string(places.at(n)));
    }
    return placed;
  }

  // Appends count records whose memos hold 8 words each, no word twice
  // ("waaa", "wbaa", ...); answers the keys they give.
  std::set<std::string> AppendWordRecords(int count) {
    const auto word = [](int number) {
      std::string text = "w";
      for (int i = 0; i < 3; ++i, number /= 26) text += char('a' + number % 26);
      return text;
    };
    std::set<std::string> keys;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> buffer = NewRecord("");
      std::string text;
      for (int w = 0; w < 8; ++w) text += word(i * 8 + w) + " ";
      WriteBlobText(*Cursor, kMemoNotes, buffer.data(), text);
      const uint32_t n = AppendBuffer(*Cursor, buffer.data());
      for (int w = 0; w < 8; ++w) {
        std::string upper = word(i * 8 + w);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        keys.insert("3:" + upper + "@" + std::to_string(n));
      }
    }
    return keys;
  }

  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(TextKeysTest, AStringValueGivesOneKeyPerWordThatIsNoStopWord) {
  std::vector<uint8_t> buffer = NewRecord("The cat and the CAT");
  const uint32_t n = AppendBuffer(*Cursor, buffer.data());
  EXPECT_EQ(Keys(), std::set<std::string>({"2:CAT@" + std::to_string(n)}));
  EXPECT_TRUE(Cursor->VerifyRecordWords(buffer.data()));
}

TEST_F(TextKeysTest, AModifyTouchesOnlyTheKeysOfWordsThatComeOrGo) {
  std::vector<uint8_t> buffer = NewRecord("red green");
  WriteBlobText(*Cursor, kMemoNotes, buffer.data(), "perro gato");
  const uint32_t n = AppendBuffer(*Cursor, buffer.data());
  const std::string at = "@" + std::to_string(n);
  EXPECT_EQ(Keys(),
            std::set<std::string>({"2:RED" + at, "2:GREEN" + at, "3:PERRO" + at, "3:GATO" + at}));
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    uint32_t Deletes, Inserts;
  };
  const std::vector<TCase> cases = {
      {"red green to green blue",
       [&](auto& b) { Cursor->PutField(kMemoName, b.data(), "green blue", 10); }, 1, 1},
      {"a memo opened but unchanged",
       [&](auto& b) {
         uint32_t size = 0;
         Cursor->CheckResult(
             Cursor->OpenBlob(kMemoNotes, b.data(), kBlobWrite, size, {.FreeWithRecord = true}));
       },
       0, 0},
      {"a memo rewritten",
       [&](auto& b) { WriteBlobText(*Cursor, kMemoNotes, b.data(), "gato raton"); }, 1, 1},
      {"the same text again",
       [&](auto& b) { Cursor->PutField(kMemoName, b.data(), "GREEN blue", 10); }, 0, 0},
      {"blanked", [&](auto& b) { Cursor->PutField(kMemoName, b.data(), nullptr, 0); }, 2, 0},
      {"both blank", [&](auto& b) { Cursor->PutField(kMemoName, b.data(), nullptr, 0); }, 0, 0},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> record = Record(n);
    c.Change(record);
    Cursor->ResetTextKeyCounts();
    ModifyAtSlot(*Cursor, n, record.data());
    EXPECT_EQ(Cursor->GetTextKeyCounts().Deletes, c.Deletes) << c.Name;
    EXPECT_EQ(Cursor->GetTextKeyCounts().Inserts, c.Inserts) << c.Name;
  }
  EXPECT_EQ(Keys(), std::set<std::string>({"3:GATO" + at, "3:RATON" + at}));
}

TEST_F(TextKeysTest, MemoWordsComeWithTheChangedValueAndGoWithTheRecord) {
  // Only a memo opened and changed adds words; the stored value's words go
  // when the record is deleted, which empties every value first.
  std::vector<uint8_t> first = NewRecord("");
  WriteBlobText(*Cursor, kMemoNotes, first.data(), "lunes martes");
  const uint32_t a = AppendBuffer(*Cursor, first.data());
  std::vector<uint8_t> second = NewRecord("uno");
  const uint32_t b = AppendBuffer(*Cursor, second.data());
  EXPECT_EQ(Keys(),
            std::set<std::string>({"3:LUNES@" + std::to_string(a), "3:MARTES@" + std::to_string(a),
                                   "2:UNO@" + std::to_string(b)}));
  std::vector<uint8_t> stored = Record(a);
  EXPECT_TRUE(Cursor->VerifyRecordWords(stored.data()));
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  test::DeleteRow(*Cursor, a);
  EXPECT_EQ(Keys(), std::set<std::string>({"2:UNO@" + std::to_string(b)}));

  // A rebuilt record's words are its memo's too.
  std::vector<uint8_t> third = NewRecord("");
  WriteBlobText(*Cursor, kMemoNotes, third.data(), "sol luna");
  const uint32_t c = AppendBuffer(*Cursor, third.data());
  std::vector<uint8_t> rebuilt = Record(c);
  uint8_t key[kTextIndexKeySize];
  TDataCursor::BuildTextKey(kMemoNotes, "LUNA", TDataCursor::GetRecordID(rebuilt.data()), key);
  Cursor->SettleHeldWords();
  {
    test::TTreeTestCursor tree(Cursor->GetTable()->GetIndexFile(), kTextIndexSlot);
    ASSERT_TRUE(tree.DeleteKey(key));
  }
  EXPECT_FALSE(Cursor->VerifyRecordWords(rebuilt.data()));
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  Cursor->BuildRecordWords(rebuilt.data());
  EXPECT_TRUE(Cursor->VerifyRecordWords(rebuilt.data()));
}

// An exclusive cursor holds the words of its appends back and puts them
// into the tree when it is wanted: a text search between appends finds the
// words appended so far, a delete and a modify leave no key of the old
// words, a transaction's rollback takes only its own appends' words, and
// the close writes a tree that holds exactly the words of the records.
TEST_F(TextKeysTest, WordsOfExclusiveAppendsReachTheTreeWhateverComesBetween) {
  std::mt19937 random(7);
  const std::vector<std::string> vocabulary = {
      "sol", "luna", "mar", "rio", "monte", "valle", "nube", "viento", "fuego", "piedra", "arena"};
  // The words each record's memo holds, by physical record number.
  std::map<uint32_t, std::set<std::string>> model;
  const auto textOf = [&](std::set<std::string>& words) {
    std::string text;
    for (int w = 0; w < 6; ++w) {
      const std::string& word = vocabulary[random() % vocabulary.size()];
      text += word + " ";
      std::string upper = word;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      words.insert(upper);
    }
    return text;
  };
  const auto append = [&] {
    std::vector<uint8_t> buffer = NewRecord("");
    std::set<std::string> words;
    WriteBlobText(*Cursor, kMemoNotes, buffer.data(), textOf(words));
    const uint32_t n = AppendBuffer(*Cursor, buffer.data());
    model[n] = words;
    return n;
  };
  const auto expected = [&] {
    std::set<std::string> keys;
    for (const auto& [n, words] : model) {
      for (const std::string& w : words) keys.insert("3:" + w + "@" + std::to_string(n));
    }
    return keys;
  };
  const auto searchCount = [&](const std::string& word) {
    const std::string text = "TEXTSEARCH('" + word + "' IN NOTAS)";
    TFilter* filter =
        Cursor->AddFilter(text, nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true});
    Cursor->ActivateFilter(filter);
    Cursor->SetToBegin();
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    size_t found = 0;
    while (Cursor->GetNextRecord(buffer.data()) == ORDO_NONE) ++found;
    Cursor->DropFilter(filter);
    return found;
  };
  const auto holding = [&](const std::string& word) {
    size_t count = 0;
    std::string upper = word;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const auto& [n, words] : model) count += words.count(upper);
    return count;
  };

  for (int i = 0; i < 60; ++i) append();
  // The first words go into the empty tree bottom-up, the later ones into
  // a tree with keys.
  EXPECT_EQ(searchCount("luna"), holding("luna"));
  for (int i = 0; i < 40; ++i) append();
  test::DeleteRow(*Cursor, 70);
  model.erase(70);
  for (int i = 0; i < 10; ++i) append();
  {
    std::vector<uint8_t> record = Record(80);
    std::set<std::string> words;
    WriteBlobText(*Cursor, kMemoNotes, record.data(), textOf(words));
    ModifyAtSlot(*Cursor, 80, record.data());
    model[80] = words;
  }
  for (int i = 0; i < 10; ++i) append();
  Engine.Directory().StartTransaction();
  const uint32_t rolledBack = append();
  Engine.Directory().RollbackTransaction();
  model.erase(rolledBack);
  for (int i = 0; i < 10; ++i) append();
  EXPECT_EQ(searchCount("mar"), holding("mar"));
  for (int i = 0; i < 30; ++i) append();
  EXPECT_EQ(Keys(), expected());
  for (int i = 0; i < 30; ++i) append();
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas");
  EXPECT_EQ(Keys(), expected());
  EXPECT_EQ(searchCount("viento"), holding("viento"));
}

// Posts through a shared cursor write the word leaves they change at once.
// Modifies that keep some of a memo's words, drop others and bring new
// ones, over enough words to split and merge leaves, and deletes between
// them, leave exactly the keys of the texts the records hold: in the tree
// as the cursor sees it and as the file holds it after a reopen.
TEST_F(TextKeysTest, SharedModifiesLeaveExactlyTheWordsOfTheTexts) {
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas");
  std::mt19937 random(11);
  // "xq" and a base-26 code: no stop word among them.
  const auto word = [](uint32_t number) {
    std::string text = "xq";
    do {
      text += char('a' + number % 26);
      number /= 26;
    } while (number > 0);
    return text;
  };
  // The words of each record's memo, by physical record number.
  std::map<uint32_t, std::vector<std::string>> model;
  const auto textOf = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    return text;
  };
  const auto newWords = [&](size_t count) {
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) words.push_back(word(random() % 600));
    return words;
  };
  const auto expected = [&] {
    std::set<std::string> keys;
    for (const auto& [n, words] : model) {
      for (std::string w : words) {
        std::transform(w.begin(), w.end(), w.begin(), ::toupper);
        keys.insert("3:" + w + "@" + std::to_string(n));
      }
    }
    return keys;
  };
  for (int i = 0; i < 120; ++i) {
    std::vector<uint8_t> buffer = NewRecord("");
    std::vector<std::string> words = newWords(30);
    WriteBlobText(*Cursor, kMemoNotes, buffer.data(), textOf(words));
    model[AppendBuffer(*Cursor, buffer.data())] = words;
  }
  ASSERT_EQ(Keys(), expected());
  for (int round = 0; round < 4; ++round) {
    std::vector<uint32_t> numbers;
    for (const auto& entry : model) numbers.push_back(entry.first);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (size_t i = 0; i < 40; ++i) {
      const uint32_t n = numbers[i];
      if (i % 8 == 7) {
        test::DeleteRow(*Cursor, n);
        model.erase(n);
        continue;
      }
      // Every other word of the old text stays (some of them twice), the
      // rest goes; new words come (round 3: only the kept ones).
      std::vector<std::string> words;
      const std::vector<std::string>& old = model[n];
      for (size_t w = 0; w < old.size(); w += 2) words.push_back(old[w]);
      if (i % 3 == 0) words.push_back(old[0]);
      if (round != 3) {
        for (const std::string& w : newWords(10 + random() % 30)) words.push_back(w);
      }
      std::vector<uint8_t> record = Record(n);
      WriteBlobText(*Cursor, kMemoNotes, record.data(), textOf(words));
      ModifyAtSlot(*Cursor, n, record.data());
      model[n] = words;
    }
    EXPECT_EQ(Keys(), expected()) << "round " << round;
  }
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas");
  EXPECT_EQ(Keys(), expected());
  for (const auto& entry : model) {
    std::vector<uint8_t> record = Record(entry.first);
    EXPECT_TRUE(Cursor->VerifyRecordWords(record.data())) << entry.first;
  }
}

// A shared cursor's appends, modifies and deletes over enough words to
// spread them over many leaves, each read back from the file as the cache
// lets them go: the words of a text come in mixed letter case and some of
// them twice, a modify keeps some words (one in another case), drops
// others and brings new ones. The index ends as the one a fresh table
// builds from the texts the records hold at the end.
TEST_F(TextKeysTest, MixedSharedPostsLeaveTheIndexAFreshLoadBuilds) {
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas");
  std::mt19937 random(29);
  const auto word = [&](uint32_t number) {
    std::string text = "zk";
    do {
      text += char('a' + number % 26);
      number /= 26;
    } while (number > 0);
    // Any letter may come in capitals.
    for (char& ch : text)
      if (random() % 3 == 0) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  const auto newWords = [&](size_t count) {
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) words.push_back(word(random() % 500));
    // A word twice in one text has one key.
    if (!words.empty()) words.push_back(words[random() % words.size()]);
    return words;
  };
  const auto textOf = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    return text;
  };
  std::map<uint32_t, std::vector<std::string>> texts;
  const auto append = [&](size_t count) {
    std::vector<uint8_t> buffer = NewRecord("");
    std::vector<std::string> words = newWords(count);
    WriteBlobText(*Cursor, kMemoNotes, buffer.data(), textOf(words));
    texts[AppendBuffer(*Cursor, buffer.data())] = words;
  };
  for (int i = 0; i < 150; ++i) append(20 + random() % 20);
  for (int round = 0; round < 3; ++round) {
    std::vector<uint32_t> numbers;
    for (const auto& entry : texts) numbers.push_back(entry.first);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (size_t i = 0; i < 60; ++i) {
      const uint32_t n = numbers[i];
      if (i % 10 == 9) {
        test::DeleteRow(*Cursor, n);
        texts.erase(n);
        append(25);
        continue;
      }
      std::vector<std::string> words;
      const std::vector<std::string>& old = texts[n];
      for (size_t w = 0; w < old.size(); w += 3) words.push_back(old[w]);
      // A kept word in other letters is the same key.
      std::string recased = old[1];
      for (char& ch : recased) ch = char(std::islower(ch) ? std::toupper(ch) : std::tolower(ch));
      words.push_back(recased);
      for (const std::string& w : newWords(random() % 25)) words.push_back(w);
      std::vector<uint8_t> record = Record(n);
      WriteBlobText(*Cursor, kMemoNotes, record.data(), textOf(words));
      ModifyAtSlot(*Cursor, n, record.data());
      texts[n] = words;
    }
  }
  std::map<uint32_t, uint32_t> places;
  for (const auto& entry : texts) places.emplace(entry.first, uint32_t(places.size()));
  const std::set<std::string> kept = ByPlace(Keys(), places);
  Cursor->CloseCursor();

  CreateMemoTable(Engine.Directory(), "Nuevas", MemoTableLayout());
  auto fresh = Engine.OpenCursor("Nuevas", true);
  std::map<uint32_t, uint32_t> freshPlaces;
  for (const auto& entry : texts) {
    std::vector<uint8_t> buffer(fresh->GetRecordSize());
    fresh->InitRecord(buffer.data());
    WriteBlobText(*fresh, kMemoNotes, buffer.data(), textOf(entry.second));
    freshPlaces.emplace(AppendBuffer(*fresh, buffer.data()), uint32_t(freshPlaces.size()));
  }
  const std::set<std::string> built = ByPlace(KeysOf(*fresh), freshPlaces);
  fresh->CloseCursor();
  EXPECT_GT(built.size(), 3000u);
  EXPECT_EQ(kept, built);
  Cursor = Engine.OpenCursor("Notas");
  EXPECT_EQ(ByPlace(Keys(), places), built) << "as the file holds it";
}

// Random shared appends, modifies and deletes leave the word index a fresh
// table builds from the texts the records hold at the end (and every
// record's words verify), whatever share of a text's words a modify keeps:
// words shared by most records (a word's keys over several leaves), texts
// whose words all change, texts that keep some and take new ones, and
// texts that keep every word in another order and case. The short name
// field's words change with some modifies too.
TEST_F(TextKeysTest, RandomSharedChangesLeaveTheIndexAFreshBuildHolds) {
  struct TCase {
    const char* Name;
    uint32_t Vocabulary;  // distinct words the texts draw from
    uint32_t Words;       // words of a text
    uint32_t KeepEvery;   // a modify keeps every n-th old word (0: none)
    uint32_t NewWords;    // words a modify brings
    uint32_t Records;     // records appended first
    // A modify's words come from a stretch of words no text held before
    // (one per round), so that none of the old text's words stays.
    bool AllNew = false;
  };
  const TCase cases[] = {
      {"few words shared by most records", 5, 8, 2, 3, 700},
      {"every word of a text changes", 300, 40, 0, 40, 160, true},
      {"some words kept, some new", 300, 30, 3, 15, 160},
      {"every word kept, reordered and recased", 300, 30, 1, 0, 160},
  };
  Cursor->CloseCursor();
  uint32_t tableNo = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Cambios" + std::to_string(++tableNo);
    CreateMemoTable(Engine.Directory(), name, MemoTableLayout());
    Cursor = Engine.OpenCursor(name);
    std::mt19937 random(41 + tableNo);
    const auto word = [](uint32_t number) {
      std::string text = "qv";
      do {
        text += char('a' + number % 26);
        number /= 26;
      } while (number > 0);
      return text;
    };
    const auto newWords = [&](uint32_t count, uint32_t stretch = 0) {
      std::vector<std::string> words;
      for (uint32_t i = 0; i < count; ++i) {
        words.push_back(word(stretch * c.Vocabulary + random() % c.Vocabulary));
      }
      return words;
    };
    const auto textOf = [](const std::vector<std::string>& words) {
      std::string text;
      for (const std::string& w : words) text += w + " ";
      return text;
    };
    struct TRecord {
      std::string Name;
      std::vector<std::string> Words;
    };
    std::map<uint32_t, TRecord> records;
    const auto append = [&] {
      TRecord record{word(random() % 50) + " " + word(random() % 50), newWords(c.Words)};
      std::vector<uint8_t> buffer = NewRecord(record.Name);
      WriteBlobText(*Cursor, kMemoNotes, buffer.data(), textOf(record.Words));
      records[AppendBuffer(*Cursor, buffer.data())] = record;
    };
    for (uint32_t i = 0; i < c.Records; ++i) append();
    for (int round = 0; round < 3; ++round) {
      std::vector<uint32_t> numbers;
      for (const auto& entry : records) numbers.push_back(entry.first);
      std::shuffle(numbers.begin(), numbers.end(), random);
      for (size_t i = 0; i < 70; ++i) {
        const uint32_t n = numbers[i];
        if (i % 9 == 8) {
          test::DeleteRow(*Cursor, n);
          records.erase(n);
          append();
          continue;
        }
        TRecord& record = records[n];
        std::vector<std::string> words;
        for (size_t w = 0; c.KeepEvery != 0 && w < record.Words.size(); w += c.KeepEvery) {
          words.push_back(record.Words[w]);
        }
        for (const std::string& w : newWords(c.NewWords, c.AllNew ? round + 1 : 0)) {
          words.push_back(w);
        }
        std::shuffle(words.begin(), words.end(), random);
        for (std::string& w : words) {
          if (random() % 4 == 0) std::transform(w.begin(), w.end(), w.begin(), ::toupper);
        }
        std::vector<uint8_t> buffer = Record(n);
        if (i % 4 == 1) {
          record.Name = word(random() % 50);
          Cursor->PutField(kMemoName, buffer.data(), record.Name.data(),
                           uint32_t(record.Name.size()));
        }
        WriteBlobText(*Cursor, kMemoNotes, buffer.data(), textOf(words));
        ModifyAtSlot(*Cursor, n, buffer.data());
        record.Words = words;
      }
    }
    std::map<uint32_t, uint32_t> places;
    for (const auto& entry : records) places.emplace(entry.first, uint32_t(places.size()));
    const std::set<std::string> kept = ByPlace(Keys(), places);
    for (const auto& entry : records) {
      std::vector<uint8_t> buffer = Record(entry.first);
      EXPECT_TRUE(Cursor->VerifyRecordWords(buffer.data())) << entry.first;
    }
    Cursor->CloseCursor();

    const std::string freshName = "Desde" + std::to_string(tableNo);
    CreateMemoTable(Engine.Directory(), freshName, MemoTableLayout());
    auto fresh = Engine.OpenCursor(freshName, true);
    std::map<uint32_t, uint32_t> freshPlaces;
    for (const auto& entry : records) {
      std::vector<uint8_t> buffer(fresh->GetRecordSize());
      fresh->InitRecord(buffer.data());
      const std::string& recordName = entry.second.Name;
      fresh->PutField(kMemoName, buffer.data(), recordName.data(), uint32_t(recordName.size()));
      WriteBlobText(*fresh, kMemoNotes, buffer.data(), textOf(entry.second.Words));
      freshPlaces.emplace(AppendBuffer(*fresh, buffer.data()), uint32_t(freshPlaces.size()));
    }
    const std::set<std::string> built = ByPlace(KeysOf(*fresh), freshPlaces);
    fresh->CloseCursor();
    EXPECT_GT(built.size(), 800u);
    EXPECT_EQ(kept, built);
    Cursor = Engine.OpenCursor(name);
    EXPECT_EQ(ByPlace(Keys(), places), built) << "as the file holds it";
    Cursor->CloseCursor();
  }
  Cursor = Engine.OpenCursor("Notas", true);
}

// A shared post keeps the word pages it changes until its flush, up to
// kPostWordPages beyond the index budget: with a budget that holds more
// pages than that, and that many cached, the post still writes each
// changed page once at its flush, not a page (and its journal records) at
// every key.
TEST_F(TextKeysTest, ASharedPostWithALargeBudgetWritesItsWordPagesOnceAtItsFlush) {
  Cursor->CloseCursor();
  Engine.Session().IndexBufferSize = 48 << 20;
  CreateMemoTable(Engine.Directory(), "Grande", MemoTableLayout());
  std::mt19937 random(5);
  // Long words of random letters: few entries per leaf, many leaves.
  const auto longWord = [&] {
    std::string text(50, 'a');
    for (char& ch : text) ch = char('a' + random() % 26);
    return text;
  };
  Cursor = Engine.OpenCursor("Grande", true);
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    for (int w = 0; w < 100; ++w) text += longWord() + " ";
    std::vector<uint8_t> buffer = NewRecord("");
    WriteBlobText(*Cursor, kMemoNotes, buffer.data(), text);
    AppendBuffer(*Cursor, buffer.data());
  }
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Grande");
  // Every page of the word tree read into the cache.
  const size_t keys = Keys().size();
  ASSERT_EQ(keys, 150000u);
  const TItemCache<TPage>& cache = Cursor->GetTable()->GetIndexFile().GetPageCache(kTextIndexSlot);
  ASSERT_GT(cache.Count() - cache.RetainedCount(), 2048u + 64u);
  constexpr int kWords = 60;
  std::string text;
  for (int w = 0; w < kWords; ++w) text += longWord() + " ";
  std::vector<uint8_t> buffer = NewRecord("");
  WriteBlobText(*Cursor, kMemoNotes, buffer.data(), text);
  int writes = 0;
  {
    TScopedOsFaults counted;
    AppendBuffer(*Cursor, buffer.data());
    writes = counted.Calls(TOsCall::Pwrite);
  }
  // Each word changes a leaf of its own and, in a tree loaded full, splits
  // it (the new pages follow each other at the end of the file, the
  // parents are few): fewer than two writes a word with the record, its
  // memo, the headers and the journal's. A page written at every key, with
  // its journal records before it, takes more than three a word.
  EXPECT_LT(writes, 2 * kWords);
  EXPECT_EQ(Keys().size(), keys + kWords);
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas", true);
}

// A shared post puts its words into the leaves it reaches on their packed
// form, a full leaf split there too, also one the same post changed before.
// A post whose write fails (any one of them) is undone: the index is the
// one before it, as the cursor sees it and as the file holds it, and the
// same post again then goes in. Each post's words lie in one narrow stretch of the order, so
// that they fill the leaves there and split them in the middle of posts.
TEST_F(TextKeysTest, FailedSharedPostsThatSplitLeavesLeaveTheIndexAsItWas) {
  std::set<std::string> expected = AppendWordRecords(300);
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas");
  const auto word = [](int number) {
    std::string text = "wmmm";
    for (int i = 0; i < 3; ++i, number /= 26) text += char('a' + number % 26);
    std::reverse(text.begin() + 4, text.end());
    return text;
  };
  constexpr int kWords = 40;
  const auto post = [&](int round) {
    std::vector<uint8_t> buffer = NewRecord("");
    std::string text;
    for (int w = 0; w < kWords; ++w) text += word(round * kWords + w) + " ";
    WriteBlobText(*Cursor, kMemoNotes, buffer.data(), text);
    return AppendBuffer(*Cursor, buffer.data());
  };
  for (int round = 0; round < 14; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The post's writes fail one at a time, each later than the last,
    // until one goes through whole.
    uint32_t n = 0;
    for (int skip = 0;; ++skip) {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, skip, 1});
      const uint16_t code = ErrorCodeOf([&] { n = post(round); });
      if (faults.Injected(TOsCall::Pwrite) == 0) {
        ASSERT_EQ(code, ORDO_NONE);
        break;
      }
      EXPECT_EQ(code, ORDO_WRITEERR);
      ASSERT_EQ(Keys(), expected) << "write " << skip << " failed";
    }
    for (int w = 0; w < kWords; ++w) {
      std::string upper = word(round * kWords + w);
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      expected.insert("3:" + upper + "@" + std::to_string(n));
    }
    ASSERT_EQ(Keys(), expected);
  }
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas");
  EXPECT_EQ(Keys(), expected);
}

// Dropping the full-text keys drops the words held back with them; the
// appends after it are indexed again.
TEST_F(TextKeysTest, DroppedFullTextKeysTakeTheHeldWordsWithThem) {
  for (const char* name : {"uno dos", "tres"}) {
    std::vector<uint8_t> buffer = NewRecord(name);
    AppendBuffer(*Cursor, buffer.data());
  }
  Cursor->DropIndexByNumber(kTextIndexSlot, false);
  std::vector<uint8_t> buffer = NewRecord("cuatro");
  const uint32_t n = AppendBuffer(*Cursor, buffer.data());
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas", true);
  EXPECT_EQ(Keys(), std::set<std::string>({"2:CUATRO@" + std::to_string(n)}));
}

// A write that fails while the held words go into the empty tree (the
// cache writing out a full leaf to make room) leaves the tree empty and
// every word held: the next try puts all of them.
TEST_F(TextKeysTest, AFailedLoadOfHeldWordsKeepsThemForTheNextTry) {
  const std::set<std::string> expected = AppendWordRecords(300);
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, EIO, 0, -1});
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->SettleHeldWords(); }), ORDO_WRITEERR);
    EXPECT_GT(faults.Injected(TOsCall::Pwrite), 0);
  }
  EXPECT_EQ(Cursor->GetTable()->GetRootPageNumber(kTextIndexSlot), 0u);
  EXPECT_EQ(Keys(), expected);
  Cursor->CloseCursor();
  Cursor = Engine.OpenCursor("Notas", true);
  EXPECT_EQ(Keys(), expected);
}

// Words held back from exclusive appends that the close fails to put stay
// with the table, as do its unwritten records: the retry (the close of the
// table the directory holds, or the next open of it) puts them before it
// writes the table out, and every appended record is found by its words.
TEST_F(TextKeysTest, WordsACloseFailedToPutReachTheTreeAtTheRetry) {
  enum class TRetry { CloseHeldTable, OpenAgain };
  for (const TRetry retry : {TRetry::CloseHeldTable, TRetry::OpenAgain}) {
    SCOPED_TRACE(retry == TRetry::CloseHeldTable ? "close of the held table" : "next open");
    const std::string name = retry == TRetry::CloseHeldTable ? "Notas" : "Apuntes";
    if (retry == TRetry::OpenAgain) {
      Cursor.reset();
      CreateMemoTable(Engine.Directory(), name, MemoTableLayout());
      Cursor = Engine.OpenCursor(name, true);
    }
    constexpr int kRecords = 300;
    const std::set<std::string> expected = AppendWordRecords(kRecords);
    TDataTable* table = Cursor->GetTable();
    {
      // The words' pages cannot be written: neither the words nor the
      // records reach the files.
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, 0, -1});
      EXPECT_EQ(ErrorCodeOf([&] { Cursor->CloseCursor(); }), ORDO_WRITEERR);
      EXPECT_GT(faults.Injected(TOsCall::Pwrite), 0);
    }
    ASSERT_EQ(Engine.Directory().FindTable(name, false), table);
    if (retry == TRetry::CloseHeldTable) Engine.CloseTable(*table);
    Cursor = Engine.OpenCursor(name, true);
    EXPECT_EQ(Keys(), expected);
    TFilter* filter = Cursor->AddFilter("TEXTSEARCH('w*' IN NOTAS)", nullptr, nullptr, nullptr,
                                        {.Estimate = true, .Limit = true});
    Cursor->ActivateFilter(filter);
    Cursor->SetToBegin();
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    int found = 0;
    while (Cursor->GetNextRecord(buffer.data()) == ORDO_NONE) ++found;
    EXPECT_EQ(found, kRecords);
  }
}

}  // namespace
}  // namespace ordo
