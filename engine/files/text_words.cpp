/*
 * Builds the default character sets, converts sets to strings and back, and fills string lists
 * with the words of a text. BuildWordList leaves the splitting to ForEachTextWord and only looks
 * up and counts each word, while SplitWordsToList cuts at single blanks through TakeToken.
 */
#include "engine/files/text_words.h"

#include <algorithm>

#include "engine/files/locale.h"

namespace ordo {

TCharSet DefaultSpaceChars() noexcept {
  TCharSet s{};
  // Byte 0 stays out, so it is dropped inside a word instead of ending it.
  for (int c = 1; c <= 32; ++c) s.Include(static_cast<uint8_t>(c));
  for (char c : std::string_view("*+,-./:;<=>\\`")) s.Include(static_cast<uint8_t>(c));
  return s;
}

TCharSet DefaultIncludeChars() noexcept {
  TCharSet s{};
  for (int c = 'A'; c <= 'Z'; ++c) s.Include(static_cast<uint8_t>(c));
  for (int c = 'a'; c <= 'z'; ++c) s.Include(static_cast<uint8_t>(c));
  for (int c = '0'; c <= '9'; ++c) s.Include(static_cast<uint8_t>(c));
  s.Include('_');
  for (int c = 128; c <= 254; ++c) s.Include(static_cast<uint8_t>(c));
  return s;
}

std::string CharSetToString(const TCharSet& set) {
  std::string s;
  // Byte 0 is skipped, so a set holding it does not come back whole from StringToCharSet. The
  // counter is an int because a uint8_t would wrap at 255 and never end the loop.
  for (int c = 1; c <= 255; ++c)
    if (set.Contains(static_cast<uint8_t>(c))) s.push_back(static_cast<char>(c));
  return s;
}

TCharSet StringToCharSet(std::string_view s) noexcept {
  TCharSet set{};
  for (char c : s) set.Include(static_cast<uint8_t>(c));
  return set;
}

void TakeToken(std::string& s, char delimiter, std::string& token) {
  const size_t p = s.find(delimiter);
  if (p == std::string::npos) {
    token = std::move(s);
    // A moved-from string has no specified content, and SplitWordsToList ends its loop on an empty
    // one.
    s.clear();
    return;
  }
  token = s.substr(0, p);
  s.erase(0, p + 1);
}

void BuildWordList(const char* buffer, size_t length, TLanguageStringList& list, bool wildcards,
                   const TCharSet& spaceChars, const TCharSet& includeChars) {
  constexpr intptr_t kMaxCount = 65535;
  list.Clear();
  list.Sorted = true;  // the halving search needs the order
  ForEachTextWord(buffer, length, wildcards, spaceChars, includeChars, [&](std::string_view word) {
    int32_t index = 0;
    if (list.Find(word, index))
      list.SetObject(index, std::min(kMaxCount, list.Objects(index) + 1));
    else
      list.Add(word, 1);
  });
}

void SplitWordsToList(std::string_view text, TLanguageStringList& list) {
  list.Clear();
  std::string rest(text);
  std::string token;
  // A blank at the end adds no empty piece: "a " gives just "a".
  while (!rest.empty()) {
    TakeToken(rest, ' ', token);
    list.Add(token);
  }
}

void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceChars,
                               TCharSet& includeChars) {
  for (std::string_view w : DefaultStopWords) stopWords.Add(w);
  spaceChars = DefaultSpaceChars();
  includeChars = DefaultIncludeChars();
}

}  // namespace ordo
