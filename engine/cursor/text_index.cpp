// The full-text index of the cursor's table (TTextIndex): its parameters (stop words,
// space and include characters), the "Sys Text" keys of a record's words,
// and the text search of one value.
//
// Parameters are stored in the index file as a chain of data pages (type 4)
// rooted at the data root of slot 32. Each page carries up to 4083 payload
// bytes; the payload is a sequence of items, none of which straddles two
// pages: the u32 word count, per word its u32 length and its characters,
// then u32 32 and the 32-byte space set, u32 32 and the 32-byte include set
// (little-endian). A chain is never followed further than the file has
// pages, a stored word is at most 255 bytes and a set exactly 32, else the
// chain is corrupt (8965). The values are loaded once per open, on first
// use; values set during an open (exclusive use only) are written when the
// cursor closes.
//
// Words are compared in their key form: upper-cased byte by byte by the
// table's locale and cut to 61 bytes. A "Sys Text" key is 68 bytes: 1, the
// field number big-endian, the word zero-padded to 61 bytes and the record
// id in its order-preserving form; its pointer is the physical record
// number. A word that occurs several times in a value has one key, and stop
// words have none, so a search word ending in "*" matches only value words
// that are not stop words, and a search of nothing but stop words matches
// every value: the answer is the same with the index or without it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>

#include "engine/cursor/text_index.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/locale.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

constexpr uint32_t kMaxStoredWordLength = 255;
constexpr uint32_t kStoredSetSize = 32;
constexpr uint32_t kWordCountCap = 65535;
constexpr uint32_t kTextWordOffset = 3;
constexpr uint32_t kTextRecordIdOffset = 64;

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

bool StartsWith(std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() && word.compare(0, prefix.size(), prefix) == 0;
}

// The text of a string field of a record buffer; empty when blank.
std::string_view StringFieldText(const TFieldDescriptor& field, const uint8_t* recordBuffer,
                                 bool& blank) {
  blank = recordBuffer[field.Offset] == 0;
  if (blank) return {};
  const char* text = reinterpret_cast<const char*>(recordBuffer + field.Offset + 1);
  return std::string_view(text, strnlen(text, field.PhysicalSize));
}

std::string_view DataText(const uint8_t* data, uint32_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The locale upper-cases byte by byte: its map of every byte, kept for the
// language and sort last asked for on this thread.
const TCharMap& UpperCaseMap(uint16_t languageId, uint16_t sortId) {
  thread_local TCharMap map{};
  thread_local bool ready = false;
  thread_local uint16_t language = 0;
  thread_local uint16_t sort = 0;
  if (!ready || language != languageId || sort != sortId) {
    std::string bytes(map.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    LocaleUpperCase(languageId, sortId, bytes);
    for (size_t i = 0; i < bytes.size(); ++i) map[i] = static_cast<uint8_t>(bytes[i]);
    language = languageId;
    sort = sortId;
    ready = true;
  }
  return map;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

void TTextIndex::SetStopWordKeys() {
  stopWordKeys_.clear();
  for (int32_t i = 0; i < stopWords_.Count(); ++i) {
    std::string word = stopWords_.Strings(i).substr(0, kMaxTextWordLength);
    LocaleUpperCase(cursor_.languageID_, cursor_.sortID_, word);
    stopWordKeys_.push_back(std::move(word));
  }
  std::sort(stopWordKeys_.begin(), stopWordKeys_.end());
  stopWordKeys_.erase(std::unique(stopWordKeys_.begin(), stopWordKeys_.end()), stopWordKeys_.end());
}

void TTextIndex::LoadTextIndexParams() {
  if (textParamsLoaded_) return;
  cursor_.CheckOpen();
  ReadParams();
  textParamsLoaded_ = true;
}

void TTextIndex::ReadParams() {
  const uint8_t previous = cursor_.indexNumber_;
  // A load inside the caller's read frame leaves the caller's lock held.
  platform::TryFinally([&] { cursor_.NestedReadFramed([&] { ReadTextIndexPage(); }); },
                       [&] { cursor_.SelectIndexNumber(previous); });
}

void TTextIndex::ReadTextIndexPage() {
  stopWords_ = TLanguageStringList(cursor_.languageID_, cursor_.sortID_, true);
  spaceChars_ = TCharSet{};
  includeChars_ = TCharSet{};
  cursor_.SelectIndexNumber(kTextIndexSlot);
  TPage* page = nullptr;
  bool restart = false;
  if (!cursor_.GetDataRootPage(page, restart)) {
    GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
    SetStopWordKeys();
    textParamsChanged_ = false;
    return;
  }
  const auto corrupt = [&]() { cursor_.RaiseCursorError(ORDO_INDEXCORRUPT); };
  platform::TryFinally(
      [&] {
        // A chain may not visit more pages than the file has.
        const uint32_t pageLimit = cursor_.table_->GetIndexFile().GetLastPageNumber();
        uint32_t visited = 1;
        uint32_t position = 0;
        const auto checkPage = [&] {
          if (page->PageType != ptData || page->GetBufferSize() < kPageEntrySpace) corrupt();
        };
        checkPage();
        // Makes room for an item of length bytes: on this page or at the
        // start of the next page of the chain.
        const auto need = [&](uint64_t length) -> const uint8_t* {
          if (length > kPageEntrySpace) corrupt();
          if (position + length > kPageEntrySpace) {
            const uint32_t next = page->NextPage;
            if (next < 1 || ++visited > pageLimit) corrupt();
            cursor_.UnpinPage(page);
            page = nullptr;
            while (!cursor_.GetIndexPage(next, page, false)) {
            }
            checkPage();
            position = 0;
          }
          const uint8_t* at = page->GetBuffer() + position;
          position += static_cast<uint32_t>(length);
          return at;
        };
        const uint32_t count = LoadLe32(need(4));
        if (static_cast<int32_t>(count) < 0) corrupt();
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t length = LoadLe32(need(4));
          if (length > kMaxStoredWordLength) corrupt();
          const uint8_t* text = need(length);
          stopWords_.Add(DataText(text, length));
        }
        for (TCharSet* set : {&spaceChars_, &includeChars_}) {
          if (LoadLe32(need(4)) != kStoredSetSize) corrupt();
          std::memcpy(set->Bytes, need(kStoredSetSize), kStoredSetSize);
        }
      },
      [&] {
        if (page != nullptr) cursor_.UnpinPage(page);
      });
  SetStopWordKeys();
  textParamsChanged_ = false;
}

const TLanguageStringList& TTextIndex::GetStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

void TTextIndex::GetSpaceChars(TCharSet& set) {
  LoadTextIndexParams();
  set = spaceChars_;
}

void TTextIndex::GetIncludeChars(TCharSet& set) {
  LoadTextIndexParams();
  set = includeChars_;
}

void TTextIndex::SetTextIndexParams(const TLanguageStringList* stopWords,
                                    const TCharSet& spaceChars, const TCharSet& includeChars) {
  cursor_.CheckOpen();
  CheckParamsChange();
  TLanguageStringList words(cursor_.languageID_, cursor_.sortID_, true);
  if (stopWords != nullptr) {
    for (int32_t i = 0; i < stopWords->Count(); ++i) {
      const std::string& word = stopWords->Strings(i);
      words.Add(std::string_view(word).substr(0, kMaxStoredWordLength));
    }
  }
  stopWords_ = std::move(words);
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  SetStopWordKeys();
  // The values set are the cursor's values now: a later first use must not
  // read the old ones back over them.
  textParamsLoaded_ = true;
  textParamsChanged_ = true;
}

void TTextIndex::CheckParamsChange() const {
  // Writing the pages at close needs the table to itself.
  if (!cursor_.exclusive_) cursor_.RaiseCursorError(ORDO_NEEDEXCLACCESS);
}

void TTextIndex::TakeParams(const TLanguageStringList& stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars) {
  stopWords_ = stopWords;
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  SetStopWordKeys();
  textParamsChanged_ = true;
}

void TTextIndex::SaveTextIndexParams() {
  if (!textParamsChanged_) return;
  const uint8_t previous = cursor_.indexNumber_;
  cursor_.SelectIndexNumber(kTextIndexSlot);
  TPage* page = nullptr;
  const auto takePage = [&](TPage*& into) {
    while (!cursor_.AllocatePage(into)) {
    }
    into->SetPageType(ptData);
    into->ReserveBuffer();
    into->SetModified(true);
  };
  platform::TryFinally(
      [&] {
        bool restart = false;
        if (!cursor_.GetDataRootPage(page, restart)) {
          takePage(page);
          cursor_.SetDataRootPage(page->GetNumber());
        } else if (page->PageType != ptData) {
          cursor_.RaiseCursorError(ORDO_INDEXCORRUPT);
        }
        page->ReserveBuffer();
        page->SetModified(true);
        uint32_t position = 0;
        const auto room = [&](uint32_t length) -> uint8_t* {
          if (position + length > kPageEntrySpace) {
            TPage* next = nullptr;
            if (page->NextPage >= 1) {
              while (!cursor_.GetIndexPage(page->NextPage, next, false)) {
              }
              if (next->PageType != ptData) {
                cursor_.UnpinPage(next);
                cursor_.RaiseCursorError(ORDO_INDEXCORRUPT);
              }
              next->ReserveBuffer();
              next->SetModified(true);
            } else {
              takePage(next);
            }
            page->SetNextPage(next->GetNumber());
            cursor_.UnpinPage(page);
            page = next;
            position = 0;
          }
          uint8_t* at = page->GetBuffer() + position;
          position += length;
          return at;
        };
        StoreLe32(room(4), static_cast<uint32_t>(stopWords_.Count()));
        for (int32_t i = 0; i < stopWords_.Count(); ++i) {
          const std::string& word = stopWords_.Strings(i);
          const uint32_t length =
              static_cast<uint32_t>(std::min<size_t>(word.size(), kMaxStoredWordLength));
          StoreLe32(room(4), length);
          if (length > 0) std::memcpy(room(length), word.data(), length);
        }
        for (const TCharSet* set : {&spaceChars_, &includeChars_}) {
          StoreLe32(room(4), kStoredSetSize);
          std::memcpy(room(kStoredSetSize), set->Bytes, kStoredSetSize);
        }
      },
      [&] {
        if (page != nullptr) cursor_.UnpinPage(page);
        cursor_.SelectIndexNumber(previous);
      });
  cursor_.table_->MarkHeadersChanged({.Index = true});
}

void TTextIndex::SettleAtClose() {
  SettleHeldWords();
  SaveTextIndexParams();
}

void TTextIndex::CloseTextIndex() {
  platform::TryFinally(
      [&] {
        if (cursor_.table_ != nullptr) SettleAtClose();
      },
      [&] {
        // Words the settling above could not put stay with the table, which
        // puts them before it is let go (TDataDirectory::CloseTable); the
        // work naming this cursor goes with it.
        ReleaseWordPages();
        postWords_.clear();
        if (cursor_.table_ != nullptr && cursor_.table_->HasHeldWords()) {
          cursor_.table_->SetHeldChanges({});
        }
        // Nothing of this open's parameters carries into the next one.
        textParamsLoaded_ = false;
        textParamsChanged_ = false;
        stopWords_.Clear();
        stopWordKeys_.clear();
        spaceChars_ = TCharSet{};
        includeChars_ = TCharSet{};
      });
}

// ---------------------------------------------------------------------------
// Words
// ---------------------------------------------------------------------------

bool TTextIndex::IsTextIndexField(uint16_t fieldNo) const {
  if (cursor_.table_ == nullptr || fieldNo == 0) return false;
  const TIndexDescriptor index = cursor_.GetIndexDesc(kTextIndexSlot);
  for (uint8_t i = 0; i < kMaxTextIndexFields; ++i) {
    const uint16_t number = index.FieldNumbers[i];
    if (number == 0) break;
    if (number == fieldNo) return true;
  }
  return false;
}

TTextIndex::TWordCounts TTextIndex::ExtractWords(std::string_view text, bool wildcards) {
  LoadTextIndexParams();
  const TCharMap& upper = UpperCaseMap(cursor_.languageID_, cursor_.sortID_);
  // The words in key form one after another in one buffer, their places
  // sorted by word, then counted run by run.
  std::string pool;
  pool.reserve(text.size());
  struct TPlace {
    uint32_t At;
    uint32_t Length;
  };
  std::vector<TPlace> places;
  ForEachTextWord(
      text.data(), text.size(), wildcards, spaceChars_, includeChars_, [&](std::string_view word) {
        places.push_back({static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(word.size())});
        for (const char c : word) {
          pool.push_back(static_cast<char>(upper[static_cast<uint8_t>(c)]));
        }
      });
  const auto wordAt = [&pool](const TPlace& place) {
    return std::string_view(pool).substr(place.At, place.Length);
  };
  std::sort(places.begin(), places.end(),
            [&](const TPlace& a, const TPlace& b) { return wordAt(a) < wordAt(b); });
  TWordCounts words;
  for (size_t at = 0; at < places.size();) {
    const std::string_view word = wordAt(places[at]);
    size_t end = at + 1;
    while (end < places.size() && wordAt(places[end]) == word) ++end;
    words.emplace_back(std::string(word),
                       static_cast<uint32_t>(std::min<size_t>(end - at, kWordCountCap)));
    at = end;
  }
  return words;
}

bool TTextIndex::IsStopWord(std::string_view keyWord) {
  LoadTextIndexParams();
  return std::binary_search(stopWordKeys_.begin(), stopWordKeys_.end(), keyWord);
}

void TTextIndex::BuildTextKey(uint16_t fieldNo, std::string_view keyWord, uint32_t recordId,
                              uint8_t* key) {
  std::memset(key, 0, kTextIndexKeySize);
  key[0] = 1;
  EncodeWordKey(fieldNo, key + 1);
  std::memcpy(key + kTextWordOffset, keyWord.data(),
              std::min<size_t>(keyWord.size(), kMaxTextWordLength));
  EncodeIntegerKey(static_cast<int32_t>(recordId), key + kTextRecordIdOffset);
}

// ---------------------------------------------------------------------------
// Words of one field
// ---------------------------------------------------------------------------

void TTextIndex::DeleteKeyIfPresent(const uint8_t* key) {
  if (cursor_.RemoveKey(key)) ++textKeyCounts_.Deletes;
  CapWordPages();
}

void TTextIndex::AddFieldWords(uint16_t fieldNo, std::string_view text, uint32_t recordNo,
                               uint32_t recordId, bool hold) {
  uint8_t key[kTextIndexKeySize + 4];
  for (const auto& [word, count] : ExtractWords(text, false)) {
    if (IsStopWord(word)) continue;
    BuildTextKey(fieldNo, word, recordId, key);
    if (hold) {
      std::memcpy(key + kTextIndexKeySize, &recordNo, 4);
      postWords_.insert(postWords_.end(), key, key + sizeof key);
      ++textKeyCounts_.Inserts;
    } else {
      if (cursor_.InsertKeyIfAbsent(key, recordNo)) ++textKeyCounts_.Inserts;
      CapWordPages();
    }
  }
}

void TTextIndex::ReplaceFieldWords(uint16_t fieldNo, std::string_view newText,
                                   std::string_view oldText, uint32_t recordNo,
                                   uint32_t oldRecordId, uint32_t newRecordId) {
  TWordCounts newWords = ExtractWords(newText, false);
  TWordCounts oldWords = ExtractWords(oldText, false);
  if (oldRecordId == newRecordId) {
    // Words in both values keep their keys.
    TWordCounts onlyNew;
    TWordCounts onlyOld;
    const auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::set_difference(newWords.begin(), newWords.end(), oldWords.begin(), oldWords.end(),
                        std::back_inserter(onlyNew), less);
    std::set_difference(oldWords.begin(), oldWords.end(), newWords.begin(), newWords.end(),
                        std::back_inserter(onlyOld), less);
    newWords = std::move(onlyNew);
    oldWords = std::move(onlyOld);
  }
  uint8_t key[kTextIndexKeySize];
  for (const auto& entry : oldWords) {
    BuildTextKey(fieldNo, entry.first, oldRecordId, key);
    DeleteKeyIfPresent(key);
  }
  for (const auto& entry : newWords) {
    if (IsStopWord(entry.first)) continue;
    BuildTextKey(fieldNo, entry.first, newRecordId, key);
    if (cursor_.InsertKeyIfAbsent(key, recordNo)) ++textKeyCounts_.Inserts;
    CapWordPages();
  }
}

void TTextIndex::RemoveFieldWords(uint16_t fieldNo, std::string_view text, uint32_t recordId) {
  uint8_t key[kTextIndexKeySize];
  for (const auto& entry : ExtractWords(text, false)) {
    BuildTextKey(fieldNo, entry.first, recordId, key);
    DeleteKeyIfPresent(key);
  }
}

bool TTextIndex::CheckFieldWords(uint16_t fieldNo, std::string_view text, uint32_t recordNo,
                                 uint32_t recordId) {
  uint8_t key[kTextIndexKeySize];
  for (const auto& entry : ExtractWords(text, false)) {
    if (IsStopWord(entry.first)) continue;
    BuildTextKey(fieldNo, entry.first, recordId, key);
    if (!cursor_.KeyExistsForRecord(key, recordNo)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Words of a record
// ---------------------------------------------------------------------------

namespace {

// The fields of the full-text index that hold words: strings and memos.
struct TTextField {
  TFieldDescriptor Field;
  bool Memo = false;
};

}  // namespace

// Runs body with "Sys Text" as the current index over the fields of the
// full-text index that hold words; the previous index is restored after.
template <class Body>
static void ForEachTextField(TDataCursor& cursor, uint8_t& indexNumber, Body&& body) {
  const TIndexDescriptor index = cursor.GetIndexDesc(kTextIndexSlot);
  std::vector<TTextField> fields;
  for (uint8_t i = 0; i < kMaxTextIndexFields; ++i) {
    const uint16_t number = index.FieldNumbers[i];
    if (number == 0) break;
    TTextField text;
    cursor.GetTableFieldDesc(number, text.Field);
    text.Memo = text.Field.FieldType == eftBlob && text.Field.SubType == efsMemo;
    if (text.Field.FieldType == eftString || text.Memo) fields.push_back(text);
  }
  if (fields.empty()) return;
  const uint8_t previous = indexNumber;
  cursor.SelectIndexNumber(kTextIndexSlot);
  platform::TryFinally(
      [&] {
        for (const TTextField& field : fields) body(field);
      },
      [&] { cursor.SelectIndexNumber(previous); });
}

void TTextIndex::InsertRecordWords(const uint8_t* recordBuffer) {
  cursor_.CheckOpen();
  const uint32_t recordNo = cursor_.GetRecordLink(recordBuffer);
  const uint32_t recordId = cursor_.GetRecordID(recordBuffer);
  const bool hold = HoldsAppendedWords();
  // What an append that failed before its end left is not this record's.
  postWords_.clear();
  if (!hold) GrowWordPagesForPost();
  ForEachTextField(cursor_, cursor_.indexNumber_, [&](const TTextField& text) {
    const uint16_t number = text.Field.FieldNumber;
    if (!text.Memo) {
      bool blank = false;
      const std::string_view value = StringFieldText(text.Field, recordBuffer, blank);
      if (!blank) AddFieldWords(number, value, recordNo, recordId, hold);
      return;
    }
    for (const TOpenBlob& blob : cursor_.blobs_->GetOpenBlobs()) {
      if (blob.FieldNo != number || !blob.Value->IsModified()) continue;
      AddFieldWords(number, DataText(blob.Value->GetData(), blob.Value->GetSize()), recordNo,
                    recordId, hold);
    }
  });
}

// ---------------------------------------------------------------------------
// Words held back from appends
// ---------------------------------------------------------------------------
//
// A table held exclusively outside a transaction keeps its changes in the
// buffers until it is flushed with force or closed. There the words of an
// appended record are not put into the tree one by one (each a descent to
// a leaf, of which the cache holds only a few): the change collects its
// keys in postWords_, and once the change has succeeded they join the
// sorted keys the table holds (TDataTable::HeldWords; in memory within
// indexBuildRunBytes_, through a run file beyond it); a failed change drops
// its own. The held keys go into "Sys Text" in key order when the tree is
// wanted: before it is read or changed otherwise (a descent from its root,
// a modify or a delete), before a forced flush, at a transaction start,
// when another cursor opens the table and at the close. A write that fails
// while they go into a tree with keys leaves the keys not yet put held
// (each put again is no change), so the failure loses none of them. Keys
// a close could not put stay with the table, whose last close puts them
// with a cursor of its own (SettleTableWords) before anything is written
// out: the table's unwritten records never lose their words.
// An empty tree is then built bottom-up as an index build builds it; a tree
// with keys takes them in order, so that consecutive keys land on the leaf
// already in the cache. A word key repeated (two records with one id) keeps
// its first record, as an insert of a key present leaves it.

bool TTextIndex::HoldsAppendedWords() const {
  // Only the table's one cursor holds words back: every path to the tree
  // goes through it.
  return cursor_.exclusive_ && cursor_.table_ != nullptr &&
         cursor_.table_->GetOpenCount() == 1 && !cursor_.table_->GetInTransaction() &&
         !settlingWords_;
}

void TTextIndex::EndPostWords(bool succeeded) {
  std::vector<uint8_t> entries;
  entries.swap(postWords_);
  if (wordPagesHeld_) {
    // The post has written its pages (or dropped them when it failed): the
    // cache goes back to its budget.
    wordPagesHeld_ = false;
    try {
      if (cursor_.table_ != nullptr) cursor_.table_->GetIndexFile().ReleaseWritesForReuse();
    } catch (...) {
      // A failed change raises its own failure.
      if (succeeded) throw;
    }
  }
  if (!succeeded || entries.empty()) return;
  constexpr size_t kEntry = kTextIndexKeySize + 4;
  try {
    std::unique_ptr<TKeySorter>& held = cursor_.table_->HeldWords();
    if (!held) {
      const uint8_t previous = cursor_.indexNumber_;
      cursor_.SelectIndexNumber(kTextIndexSlot);
      platform::TryFinally([&] { held = cursor_.NewIndexKeySorter(); },
                           [&] { cursor_.SelectIndexNumber(previous); });
    }
    // This cursor puts them (also words another cursor left).
    cursor_.table_->SetHeldChanges([this] { SettleHeldWords(); });
    for (size_t at = 0; at + kEntry <= entries.size(); at += kEntry) held->Add(&entries[at]);
  } catch (...) {
    // The sorter could not take them (its run file): what it holds and
    // these keys go into the tree now (a key already there stays).
    SettleHeldWords();
    const uint8_t previous = cursor_.indexNumber_;
    cursor_.SelectIndexNumber(kTextIndexSlot);
    platform::TryFinally(
        [&] {
          for (size_t at = 0; at + kEntry <= entries.size(); at += kEntry) {
            uint32_t recordNo = 0;
            std::memcpy(&recordNo, &entries[at + kTextIndexKeySize], 4);
            cursor_.InsertKeyIfAbsent(&entries[at], recordNo);
          }
        },
        [&] { cursor_.SelectIndexNumber(previous); });
  }
}

// A post on a shared table puts each word key into a leaf of its own, as
// the words of a text are spread over the whole tree: with the cache's
// budget of a few pages, every key would write the page before it out
// (through the table journal) and read its own leaf. For the post, the
// cache keeps the leaves it changes instead (up to kPostWordPages beyond
// its budget; past that they are written in one go and the cache goes on
// with the clean ones), and the post's flush writes them together; the end
// of the post takes the cache back to its budget. The table's journal keeps
// the bytes of the leaves read for the post up to as many pages, for their
// before-images at the flush. A table kept in the
// buffers (exclusive or in a transaction) writes nothing at a post: its
// cache stays as it is.
constexpr size_t kPostWordPages = 2048;

void TTextIndex::GrowWordPagesForPost() {
  if (wordPagesHeld_ || settlingWords_ || cursor_.exclusive_ ||
      cursor_.table_->GetInTransaction()) {
    return;
  }
  TIndexFile& file = cursor_.table_->GetIndexFile();
  if (file.WritesForReuseHeld()) return;
  file.HoldWritesForReuse();
  wordPagesHeld_ = true;
  // The leaves the keys are put into are read once and written by the
  // post's flush: the table's journal keeps what it reads of them (as many
  // as the cache may hold for the post) for their before-images there,
  // instead of reading each back from the file.
  cursor_.table_->GetJournal().KeepPhaseReadsUpTo(kPostWordPages * kIndexPageSize);
}

void TTextIndex::CapWordPages() {
  if (!wordPagesHeld_) return;
  TIndexFile& file = cursor_.table_->GetIndexFile();
  const TItemCache<TPage>& cache = file.GetPageCache(kTextIndexSlot);
  // The pages beyond the budget, not all the cache holds: a budget of more
  // than kPostWordPages pages would otherwise write a page (and its
  // journal records) at every key once the cache is that full.
  if (cache.Count() < cache.RetainedCount() + file.CacheLimit() + kPostWordPages) return;
  file.WriteDirtyPages(false);
}

void TTextIndex::SettleTableWords(TDataDirectory& directory, TDataTable& table) {
  // Another opener of the table, which its last opener still holds; its
  // close puts the held keys (raising what fails, the keys left held).
  TDataCursor settler(directory);
  settler.SetTableName(table.GetTableName());
  settler.SetExclusive(table.GetExclusive());
  settler.SetCloneOfExclusive(true);
  settler.SetInMemory(table.GetInMemory());
  settler.OpenCursor();
  settler.CloseCursor();
}

void TTextIndex::ReleaseWordPages() {
  if (!wordPagesHeld_) return;
  wordPagesHeld_ = false;
  if (cursor_.table_ != nullptr) cursor_.table_->GetIndexFile().ReleaseWritesForReuse();
}

void TTextIndex::DiscardHeldWords() {
  ReleaseWordPages();
  postWords_.clear();
  if (cursor_.table_ != nullptr && cursor_.table_->HasHeldWords()) {
    cursor_.table_->SetHeldChanges({});
    cursor_.table_->HeldWords().reset();
  }
}

void TTextIndex::SettleHeldWords() {
  if (settlingWords_ || cursor_.table_ == nullptr || !cursor_.table_->HasHeldWords()) return;
  // Whatever happens, the keys are handed over once.
  std::unique_ptr<TKeySorter> held = std::move(cursor_.table_->HeldWords());
  cursor_.table_->SetHeldChanges({});
  const uint8_t previous = cursor_.indexNumber_;
  const TKeyPath savedPath = cursor_.keyPath_;
  settlingWords_ = true;
  platform::TryFinally(
      [&] {
        // An index dropped since has no place for them.
        if (cursor_.GetIndexDesc(kTextIndexSlot).FieldNumbers[0] == 0) return;
        cursor_.SelectIndexNumber(kTextIndexSlot);
        if (cursor_.keySize_ != kTextIndexKeySize) cursor_.RaiseIndexCorrupt();
        if (cursor_.table_->GetRootPageNumber(kTextIndexSlot) == 0) {
          // A load that fails leaves the tree empty and every key in the
          // sorter, which is held again; the failure is raised.
          std::vector<uint32_t> repeats;
          try {
            cursor_.LoadSortedKeys(*held, true, repeats, nullptr, true);
          } catch (...) {
            cursor_.table_->HeldWords() = std::move(held);
            cursor_.table_->SetHeldChanges([this] { SettleHeldWords(); });
            throw;
          }
        } else {
          // A batch of keys at a time under the index file's before-images:
          // a batch that fails is undone whole and, with every key after
          // it, goes back to a sorter of its own, which is held again; the
          // failure is raised.
          constexpr size_t kEntry = kTextIndexKeySize + 4;
          constexpr size_t kBatchBytes = kEntry * 4096;
          TIndexFile& file = cursor_.table_->GetIndexFile();
          std::vector<uint8_t> batch;
          batch.reserve(kBatchBytes);
          std::unique_ptr<TKeySorter> rest;
          std::exception_ptr failure;
          const auto putBatch = [&] {
            try {
              file.OpenBeforeImages();
              for (size_t at = 0; at < batch.size(); at += kEntry) {
                uint32_t recordNo = 0;
                std::memcpy(&recordNo, &batch[at + kTextIndexKeySize], 4);
                cursor_.InsertKeyIfAbsent(&batch[at], recordNo);
              }
              file.CloseBeforeImages();
            } catch (...) {
              failure = std::current_exception();
              try {
                file.RestoreBeforeImages();
              } catch (...) {
                // Nothing half-done is written later: the buffers go.
                try {
                  cursor_.table_->DiscardTableBuffers(false, true);
                } catch (...) {
                  // The insert's own failure is the one raised.
                }
              }
              file.CloseBeforeImages();
              rest = cursor_.NewIndexKeySorter();
              for (size_t at = 0; at < batch.size(); at += kEntry) rest->Add(&batch[at]);
            }
            batch.clear();
          };
          held->Drain([&](const uint8_t* entry) {
            if (failure) {
              rest->Add(entry);
              return;
            }
            batch.insert(batch.end(), entry, entry + kEntry);
            if (batch.size() >= kBatchBytes) putBatch();
          });
          if (!failure && !batch.empty()) putBatch();
          if (failure) {
            cursor_.table_->HeldWords() = std::move(rest);
            cursor_.table_->SetHeldChanges([this] { SettleHeldWords(); });
            std::rethrow_exception(failure);
          }
        }
        cursor_.table_->MarkHeadersChanged({.Index = true});
      },
      [&] {
        settlingWords_ = false;
        cursor_.SelectIndexNumber(previous);
        cursor_.keyPath_ = savedPath;
      });
}

void TTextIndex::UpdateRecordWords(const uint8_t* newBuffer, const uint8_t* oldBuffer) {
  cursor_.CheckOpen();
  // The keys point at the stored record.
  uint32_t recordNo = cursor_.GetRecordLink(oldBuffer);
  if (recordNo == 0) recordNo = cursor_.GetRecordLink(newBuffer);
  const uint32_t oldId = cursor_.GetRecordID(oldBuffer);
  const uint32_t newId = cursor_.GetRecordID(newBuffer);
  GrowWordPagesForPost();
  ForEachTextField(cursor_, cursor_.indexNumber_, [&](const TTextField& text) {
    const uint16_t number = text.Field.FieldNumber;
    if (!text.Memo) {
      bool newBlank = false;
      bool oldBlank = false;
      const std::string_view newValue = StringFieldText(text.Field, newBuffer, newBlank);
      const std::string_view oldValue = StringFieldText(text.Field, oldBuffer, oldBlank);
      if (newBlank && oldBlank) return;
      ReplaceFieldWords(number, newValue, oldValue, recordNo, oldId, newId);
      return;
    }
    for (const TOpenBlob& blob : cursor_.blobs_->GetOpenBlobs()) {
      if (blob.FieldNo != number || !blob.Value->IsModified()) continue;
      ReplaceFieldWords(number, DataText(blob.Value->GetData(), blob.Value->GetSize()),
                        DataText(blob.Value->GetOldData(), blob.Value->GetOldSize()), recordNo,
                        oldId, newId);
    }
  });
}

void TTextIndex::DeleteRecordWords(const uint8_t* recordBuffer) {
  cursor_.CheckOpen();
  const uint32_t recordId = cursor_.GetRecordID(recordBuffer);
  GrowWordPagesForPost();
  ForEachTextField(cursor_, cursor_.indexNumber_, [&](const TTextField& text) {
    const uint16_t number = text.Field.FieldNumber;
    if (!text.Memo) {
      bool blank = false;
      const std::string_view value = StringFieldText(text.Field, recordBuffer, blank);
      if (!blank) RemoveFieldWords(number, value, recordId);
      return;
    }
    for (const TOpenBlob& blob : cursor_.blobs_->GetOpenBlobs()) {
      if (blob.FieldNo != number || !blob.Value->IsModified()) continue;
      RemoveFieldWords(number, DataText(blob.Value->GetOldData(), blob.Value->GetOldSize()),
                       recordId);
    }
  });
}

bool TTextIndex::VisitStoredWords(
    uint8_t* recordBuffer,
    const std::function<bool(uint16_t, std::string_view, uint32_t, uint32_t)>& visit) {
  cursor_.CheckOpen();
  const uint32_t recordNo = cursor_.GetRecordLink(recordBuffer);
  const uint32_t recordId = cursor_.GetRecordID(recordBuffer);
  bool goOn = true;
  const auto visitField = [&](const TTextField& text) {
    if (!goOn) return;
    const uint16_t number = text.Field.FieldNumber;
    if (!text.Memo) {
      bool blank = false;
      const std::string_view value = StringFieldText(text.Field, recordBuffer, blank);
      if (!blank) goOn = visit(number, value, recordNo, recordId);
      return;
    }
    // The stored value is opened as a table field and freed again.
    const std::string name = text.Field.Name.Str();
    uint32_t size = 0;
    cursor_.CheckFieldResult(cursor_.OpenBlob(number, recordBuffer, kBlobWrite, size,
                                              {.AsTableField = true, .FreeWithRecord = true}),
                             name);
    platform::TryFinally(
        [&] {
          TOpenBlob* blob = nullptr;
          cursor_.CheckFieldResult(cursor_.FindBlobOf(number, recordBuffer, true, blob), name);
          goOn = visit(number, DataText(blob->Value->GetData(), blob->Value->GetSize()), recordNo,
                       recordId);
        },
        [&] {
          cursor_.CheckFieldResult(cursor_.FreeBlob(number, recordBuffer, true, true), name);
        });
  };
  // The table's read lock is taken while the cursor's own index is still
  // current: a change of another process is taken up here, the cursor put
  // back on its record by its own keys. Once "Sys Text" is current, a change
  // first noticed at a page read would re-position the cursor by word keys.
  const bool lockHeld = cursor_.readLockTaken_;
  platform::TryFinally(
      [&] {
        cursor_.ReadLockTable();
        ForEachTextField(cursor_, cursor_.indexNumber_, visitField);
      },
      [&] {
        if (!lockHeld) cursor_.ReadUnlockTable();
      });
  return goOn;
}

void TTextIndex::BuildRecordWords(uint8_t* recordBuffer) {
  VisitStoredWords(recordBuffer, [&](uint16_t fieldNo, std::string_view text, uint32_t recordNo,
                                     uint32_t recordId) {
    AddFieldWords(fieldNo, text, recordNo, recordId);
    return true;
  });
}

bool TTextIndex::VerifyRecordWords(uint8_t* recordBuffer) {
  return VisitStoredWords(recordBuffer, [&](uint16_t fieldNo, std::string_view text,
                                            uint32_t recordNo, uint32_t recordId) {
    return CheckFieldWords(fieldNo, text, recordNo, recordId);
  });
}

// ---------------------------------------------------------------------------
// Text search on one value
// ---------------------------------------------------------------------------

bool TTextIndex::TextSearch(uint16_t /*fieldNo*/, std::string_view searchText,
                            std::string_view valueText) {
  const TWordCounts search = ExtractWords(searchText, true);
  const TWordCounts value = ExtractWords(valueText, false);
  for (const auto& entry : search) {
    const std::string& word = entry.first;
    if (!word.empty() && word.back() == '*') {
      const std::string_view prefix(word.data(), word.size() - 1);
      auto at = std::lower_bound(value.begin(), value.end(), prefix,
                                 [](const auto& e, std::string_view p) { return e.first < p; });
      bool found = false;
      for (; at != value.end() && StartsWith(at->first, prefix); ++at) {
        if (!IsStopWord(at->first)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
      continue;
    }
    if (IsStopWord(word)) continue;
    const bool found =
        std::binary_search(value.begin(), value.end(), std::make_pair(word, uint32_t(0)),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!found) return false;
  }
  return true;
}

int32_t TTextIndex::TextOccurs(uint16_t /*fieldNo*/, std::string_view searchText,
                               std::string_view valueText) {
  const TWordCounts search = ExtractWords(searchText, true);
  const TWordCounts value = ExtractWords(valueText, false);
  int64_t total = 0;
  for (const auto& entry : search) {
    const std::string& word = entry.first;
    if (!word.empty() && word.back() == '*') {
      const std::string_view prefix(word.data(), word.size() - 1);
      auto at = std::lower_bound(value.begin(), value.end(), prefix,
                                 [](const auto& e, std::string_view p) { return e.first < p; });
      for (; at != value.end() && StartsWith(at->first, prefix); ++at) {
        if (!IsStopWord(at->first)) total += at->second;
      }
      continue;
    }
    if (IsStopWord(word)) continue;
    auto at = std::lower_bound(value.begin(), value.end(), word,
                               [](const auto& e, const std::string& w) { return e.first < w; });
    if (at != value.end() && at->first == word) total += at->second;
  }
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace ordo
