// Key steps: the successor and predecessor of a key over its first bytes,
// which field (and so which kind of byte) a key position belongs to, and the
// steps through the table's collation that string bytes take.
//
// Three kinds of key: plain bytes (language 0, and "Sys Deleted"), where
// every byte steps by one; the collation case, where the bytes of a string
// key field step to the next or prior character of the collation map,
// skipping characters that sort equal; and "Sys Text", whose word bytes
// step through the collation in the same way.

#include "engine/cursor/data_cursor.h"
#include "engine/files/locale.h"
#include "engine/storage/index_page.h"

namespace ordo {

namespace {

// The "Sys Text" key: a plain byte, the field number (2 bytes), the word
// and the record id.
constexpr uint32_t kTextFieldNumberStart = 1;
constexpr uint32_t kTextWordFirst = 3;
constexpr uint32_t kTextWordLast = 63;
constexpr uint32_t kTextRecordIdLast = 67;

}  // namespace

uint8_t TDataCursor::GetKeyByteFieldType(uint32_t position) const {
  if (indexNumber_ == kTextIndexSlot) {
    if (position < kTextFieldNumberStart) return 0;
    if (position < kTextWordFirst) return eftWord;
    if (position <= kTextWordLast) return eftString;
    return position <= kTextRecordIdLast ? eftInteger : 0;
  }
  for (uint8_t j = 0; j < keyFieldCount_ && j < keyFields_.size(); ++j) {
    const TKeyPart& part = keyParts_[j];
    if (part.Offset >= keySize_) break;
    // The null byte is a plain byte; the key bytes after it carry the type.
    if (position > part.Offset && position <= uint32_t(part.Offset) + part.Size) {
      return keyFields_[j].FieldType;
    }
  }
  return 0;
}

int TDataCursor::CompareCollatingChars(uint8_t a, uint8_t b) const {
  if (languageID_ == 0) return a < b ? -1 : (a > b ? 1 : 0);
  return CompareCharsLocale(MakeLocaleId(languageID_, sortID_), static_cast<char>(a),
                            static_cast<char>(b));
}

uint8_t TDataCursor::GetCollationIndex(uint8_t c) const {
  for (uint32_t i = 0; i < charMap_.size(); ++i) {
    if (charMap_[i] == c) return static_cast<uint8_t>(i);
  }
  return 0;
}

uint8_t TDataCursor::NextCollatingChar(uint8_t c) const {
  uint32_t i = GetCollationIndex(c);
  while (i < 255 && CompareCollatingChars(charMap_[i], c) == 0) ++i;
  return charMap_[i];
}

uint8_t TDataCursor::PriorCollatingChar(uint8_t c) const {
  uint32_t i = GetCollationIndex(c);
  while (i > 0 && CompareCollatingChars(charMap_[i], c) == 0) --i;
  return charMap_[i];
}

bool TDataCursor::IsLowestCollatingChar(uint8_t c) const {
  return CompareCollatingChars(c, charMap_[0]) == 0;
}

bool TDataCursor::IsHighestCollatingChar(uint8_t c) const {
  return CompareCollatingChars(c, charMap_[255]) == 0;
}

void TDataCursor::StepKey(uint8_t* key, uint32_t length, bool up) const {
  const uint32_t n = std::min<uint32_t>(length, keySize_);
  if (n == 0) return;
  const auto isString = [&](uint32_t i) {
    return !plainKeys_ && GetKeyByteFieldType(i) == eftString;
  };
  // The byte at the end of its range in the step's direction, and the
  // values it wraps to and from.
  const auto atEnd = [&](uint32_t i) {
    if (isString(i)) return up ? IsHighestCollatingChar(key[i]) : IsLowestCollatingChar(key[i]);
    return key[i] == (up ? 0xFF : 0x00);
  };
  const auto wrapped = [&](uint32_t i) -> uint8_t {
    if (isString(i)) return up ? charMap_[0] : charMap_[255];
    return up ? 0x00 : 0xFF;
  };
  uint32_t i = n - 1;
  while (i > 0 && atEnd(i)) --i;
  if (atEnd(i)) {
    // Every byte is at its end already: the key is the last (first) of its
    // kind and stays as it is.
    return;
  }
  if (isString(i)) {
    key[i] = up ? NextCollatingChar(key[i]) : PriorCollatingChar(key[i]);
  } else {
    key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
  }
  for (uint32_t k = i + 1; k < n; ++k) key[k] = wrapped(k);
}

void TDataCursor::IncrementKey(uint8_t* key, uint32_t length) const {
  StepKey(key, length, true);
}

void TDataCursor::DecrementKey(uint8_t* key, uint32_t length) const {
  StepKey(key, length, false);
}

}  // namespace ordo
