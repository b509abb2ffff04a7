#pragma once

// The full-text index of a cursor's table (TTextIndex): its parameters
// (stop words, space and include characters, loaded on first use and
// written at close when they were set), the "Sys Text" keys of a record's
// words as the record changes put, replace and remove them, the words held
// back from the appends of an exclusive cursor and their settling, and the
// text search of one value (text_index.cpp). A remote cursor's is a
// TRemoteTextIndex (text_index_remote.cpp): its server keeps the index, and
// it only asks for the parameters. The cursor makes the one or the other
// when it is made, as it chooses its backend.
//
// One TTextIndex belongs to one TDataCursor and works on the table's index
// through it (its tree operations, its current index and key path).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/files/locale.h"
#include "engine/files/text_words.h"
#include "engine/storage/key_sorter.h"

namespace ordo {

class TDataCursor;
class TDataDirectory;
class TDataTable;
class TReplyParams;

// Fields of the full-text index.
inline constexpr uint8_t kMaxTextIndexFields = 16;

// The full-text index of a local cursor, kept in the table's index file; the
// base of a remote cursor's (MakeRemoteTextIndex).
class TTextIndex {
 public:
  explicit TTextIndex(TDataCursor& cursor) : cursor_(cursor) {}
  virtual ~TTextIndex() = default;
  TTextIndex(const TTextIndex&) = delete;
  TTextIndex& operator=(const TTextIndex&) = delete;

  // --- Parameters -------------------------------------------------------------
  // Loads the stop words and both character sets once per open (the
  // built-in defaults when the table stores none).
  void LoadTextIndexParams();
  const TLanguageStringList& GetStopWords();
  void GetSpaceChars(TCharSet& set);
  void GetIncludeChars(TCharSet& set);
  // A local cursor only when holding the table exclusively (10253
  // otherwise); the values reach the index file when the cursor closes.
  void SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // Reads the stored parameters (the defaults when none are stored) with
  // "Sys Text" left as the current index.
  void ReadTextIndexPage();
  // Writes the parameters when they were set during this open.
  void SaveTextIndexParams();
  // Whether the parameters are written at close; a table's maintenance
  // marks them so when it rebuilds the index file.
  void SetParamsChanged(bool changed) { textParamsChanged_ = changed; }
  // The parameters count as loaded (a maintenance run read them itself).
  void SetParamsLoaded() { textParamsLoaded_ = true; }
  // Reads the stored parameters again at the next use.
  void ForgetLoadedParams() { textParamsLoaded_ = false; }
  // The values given become the open's, written at close (no check of the
  // cursor's access: a restructure holds the table).
  void TakeParams(const TLanguageStringList& stopWords, const TCharSet& spaceChars,
                  const TCharSet& includeChars);
  // At close: the held words are settled and the parameters set during
  // this open written; nothing of them carries into the next open.
  void CloseTextIndex();

  // --- Words ------------------------------------------------------------------
  bool IsTextIndexField(uint16_t fieldNo) const;
  // The distinct words of a text in their key form (upper-cased byte by byte
  // by the table's locale, at most 61 bytes) with their counts (at most
  // 65535); with wildcards a "*" stays in a word.
  using TWordCounts = std::vector<std::pair<std::string, uint32_t>>;
  TWordCounts ExtractWords(std::string_view text, bool wildcards);
  bool IsStopWord(std::string_view keyWord);
  // The "Sys Text" keys of a record.
  void InsertRecordWords(const uint8_t* recordBuffer);
  void UpdateRecordWords(const uint8_t* newBuffer, const uint8_t* oldBuffer);
  void DeleteRecordWords(const uint8_t* recordBuffer);
  void BuildRecordWords(uint8_t* recordBuffer);
  bool VerifyRecordWords(uint8_t* recordBuffer);
  bool TextSearch(uint16_t fieldNo, std::string_view searchText, std::string_view valueText);
  int32_t TextOccurs(uint16_t fieldNo, std::string_view searchText, std::string_view valueText);
  // The "Sys Text" key of a word of a field and a record id.
  static void BuildTextKey(uint16_t fieldNo, std::string_view keyWord, uint32_t recordId,
                           uint8_t* key);
  // Index operations the word routines made since the counters were reset.
  struct TTextKeyCounts {
    uint32_t Inserts = 0;
    uint32_t Deletes = 0;
  };
  const TTextKeyCounts& GetTextKeyCounts() const { return textKeyCounts_; }
  void ResetTextKeyCounts() { textKeyCounts_ = {}; }

  // --- Words held back from appends ------------------------------------------
  // Puts the words held back from the appends of an exclusive cursor (held
  // by the table) into "Sys Text"; nothing when none are held.
  void SettleHeldWords();
  // Puts the words the table holds with a cursor opened for it: for a
  // table whose last opener is about to let it go and whose held words no
  // cursor put (the close that should have put them failed).
  static void SettleTableWords(TDataDirectory& directory, TDataTable& table);
  // Drops the held words (the records they belong to are gone).
  void DiscardHeldWords();
  // The end of a change: the words of a record appended by it are held
  // when it succeeded, dropped when it failed.
  void EndPostWords(bool succeeded);

 protected:
  // --- What a remote cursor's index does otherwise (text_index_remote.cpp) --
  // The parameters of the open table: here read from the index (kept as
  // the caller's read frame and current index were).
  virtual void ReadParams();
  // Before parameters are set: here writing them at close needs the table
  // to itself (10253).
  virtual void CheckParamsChange() const;
  // At close: here the held words are settled and the parameters set
  // during this open written.
  virtual void SettleAtClose();
  // Whether an append's words are held back (the table's one cursor,
  // exclusive and outside a transaction), and the cache's growth for a
  // shared post's word keys: a remote cursor's server writes the words.
  virtual bool HoldsAppendedWords() const;
  virtual void GrowWordPagesForPost();

  void SetStopWordKeys();

  TDataCursor& cursor_;
  TLanguageStringList stopWords_;
  TCharSet spaceChars_{};
  TCharSet includeChars_{};
  bool textParamsChanged_ = false;

 private:
  // hold: the keys go to postWords_ instead of the tree.
  void AddFieldWords(uint16_t fieldNo, std::string_view text, uint32_t recordNo, uint32_t recordId,
                     bool hold = false);
  void ReplaceFieldWords(uint16_t fieldNo, std::string_view newText, std::string_view oldText,
                         uint32_t recordNo, uint32_t oldRecordId, uint32_t newRecordId);
  void RemoveFieldWords(uint16_t fieldNo, std::string_view text, uint32_t recordId);
  bool CheckFieldWords(uint16_t fieldNo, std::string_view text, uint32_t recordNo,
                       uint32_t recordId);
  // Hands visit the stored text of every word field of the record (a memo
  // opened from the buffer and freed again) until it answers False.
  bool VisitStoredWords(
      uint8_t* recordBuffer,
      const std::function<bool(uint16_t, std::string_view, uint32_t, uint32_t)>& visit);
  // Deletes the key from the current index when it holds it (a word key).
  void DeleteKeyIfPresent(const uint8_t* key);
  // A shared post's word keys: the index cache grows (GrowWordPagesForPost)
  // instead of writing a page out at each miss (see text_index.cpp);
  // wordPagesHeld_ while this cursor holds it.
  void CapWordPages();
  void ReleaseWordPages();

  std::vector<std::string> stopWordKeys_;  // sorted, key form
  bool textParamsLoaded_ = false;
  TTextKeyCounts textKeyCounts_;
  // Words of appended records not yet in "Sys Text": the running change's
  // entries (key and record number) and those of the changes done.
  std::vector<uint8_t> postWords_;
  bool settlingWords_ = false;
  bool wordPagesHeld_ = false;
};

// The full-text index of a remote cursor (text_index_remote.cpp).
std::unique_ptr<TTextIndex> MakeRemoteTextIndex(TDataCursor& cursor);

}  // namespace ordo
