#pragma once
// Full-text words: the character sets that say which bytes end a word and
// which belong to one, the default full-text parameters (stop words, space
// and include characters), and the splitting of a text into counted words.
//
// A character set is 256 bits, bit c standing for byte value c (bit c mod 32
// of 32-bit word c div 32, stored little-endian: byte c div 8, bit c mod 8),
// 32 bytes as the index file stores it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ordo {

class TLanguageStringList;

// The LIKE wildcards of the expression language.
inline constexpr char LikeAnyChars = '%';  // any run of characters
inline constexpr char LikeOneChar = '_';   // any one character

// The longest word BuildWordList keeps; the full-text key holds it in 61 bytes.
inline constexpr size_t kMaxTextWordLength = 61;

struct TCharSet {
  uint8_t Bytes[32];

  constexpr bool Contains(uint8_t c) const noexcept {
    return (Bytes[c >> 3] & (1u << (c & 7))) != 0;
  }
  constexpr void Include(uint8_t c) noexcept {
    Bytes[c >> 3] = static_cast<uint8_t>(Bytes[c >> 3] | (1u << (c & 7)));
  }
  constexpr void Exclude(uint8_t c) noexcept {
    Bytes[c >> 3] = static_cast<uint8_t>(Bytes[c >> 3] & ~(1u << (c & 7)));
  }
  constexpr bool Empty() const noexcept {
    for (uint8_t b : Bytes)
      if (b != 0) return false;
    return true;
  }
  friend constexpr bool operator==(const TCharSet&, const TCharSet&) = default;
};
static_assert(sizeof(TCharSet) == 32);

// The 22 default stop words, in this order.
inline constexpr std::array<std::string_view, 22> DefaultStopWords = {
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// Byte values 1 to 32 and * + , - . / : ; < = > \ and the grave accent.
TCharSet DefaultSpaceChars() noexcept;
// A to Z, a to z, 0 to 9, "_" and byte values 128 to 254.
TCharSet DefaultIncludeChars() noexcept;

// The member characters 1 to 255, in ascending order.
std::string CharSetToString(const TCharSet& set);
// The set of the characters of S.
TCharSet StringToCharSet(std::string_view s) noexcept;

// Token := the text before the first delimiter and S := the text after it;
// without a delimiter, token := S and S := empty.
void TakeToken(std::string& s, char delimiter, std::string& token);

// The words of a text, in order of appearance, by the full-text rules: a
// character in spaceChars ends the current word (a "*" never does with
// Wildcards set); a character in includeChars, or "*" with wildcards, is
// appended while the word is shorter than kMaxTextWordLength (then it is
// dropped and the word goes on); any other character is dropped without
// ending the word. Each word found is handed to onWord.
template <class TOnWord>
void ForEachTextWord(const char* buffer, size_t length, bool wildcards, const TCharSet& spaceChars,
                     const TCharSet& includeChars, TOnWord&& onWord) {
  char word[kMaxTextWordLength];
  size_t held = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(buffer[i]);
    const bool star = wildcards && c == '*';
    if (!star && spaceChars.Contains(c)) {
      if (held > 0) onWord(std::string_view(word, held));
      held = 0;
    } else if (star || includeChars.Contains(c)) {
      if (held < kMaxTextWordLength) word[held++] = static_cast<char>(c);
    }
  }
  if (held > 0) onWord(std::string_view(word, held));
}

// Clears list and fills it with the words of length bytes of buffer (see
// ForEachTextWord), each once with its count in the entry's object slot:
// a word equal to one present by the list's case-insensitive locale
// comparison adds 1 to that entry's count, at most 65,535, so the entry keeps
// the form first seen. The list is kept sorted.
void BuildWordList(const char* buffer, size_t length, TLanguageStringList& list, bool wildcards,
                   const TCharSet& spaceChars, const TCharSet& includeChars);

// Clears list and adds the pieces of text between single blanks: two blanks
// in a row give an empty piece.
void SplitWordsToList(std::string_view text, TLanguageStringList& list);

// stopWords (emptied by the caller) receives DefaultStopWords; spaceChars and
// includeChars become the default sets.
void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceChars,
                               TCharSet& includeChars);

}  // namespace ordo
