#include "engine/files/text_words.h"

#include <algorithm>

#include "engine/files/locale.h"

namespace ordo {

TCharSet DefaultSpaceChars() noexcept {
  TCharSet s{};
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

std::string CharSetToString(const TCharSet& Set) {
  std::string s;
  for (int c = 1; c <= 255; ++c)
    if (Set.Contains(static_cast<uint8_t>(c))) s.push_back(static_cast<char>(c));
  return s;
}

TCharSet StringToCharSet(std::string_view S) noexcept {
  TCharSet s{};
  for (char c : S) s.Include(static_cast<uint8_t>(c));
  return s;
}

void TakeToken(std::string& S, char Delimiter, std::string& Token) {
  const size_t p = S.find(Delimiter);
  if (p == std::string::npos) {
    Token = std::move(S);
    S.clear();
    return;
  }
  Token = S.substr(0, p);
  S.erase(0, p + 1);
}

void BuildWordList(const char* Buffer, size_t Length, TLanguageStringList& List, bool Wildcards,
                   const TCharSet& SpaceChars, const TCharSet& IncludeChars) {
  constexpr intptr_t kMaxCount = 65535;
  List.Clear();
  List.Sorted = true;  // the halving search needs the order
  ForEachTextWord(Buffer, Length, Wildcards, SpaceChars, IncludeChars, [&](std::string_view word) {
    int32_t index = 0;
    if (List.Find(word, index))
      List.SetObject(index, std::min(kMaxCount, List.Objects(index) + 1));
    else
      List.Add(word, 1);
  });
}

void SplitWordsToList(std::string_view Text, TLanguageStringList& List) {
  List.Clear();
  std::string rest(Text);
  std::string token;
  while (!rest.empty()) {
    TakeToken(rest, ' ', token);
    List.Add(token);
  }
}

void GetDefaultTextIndexParams(TLanguageStringList& StopWords, TCharSet& SpaceChars,
                               TCharSet& IncludeChars) {
  for (std::string_view w : DefaultStopWords) StopWords.Add(w);
  SpaceChars = DefaultSpaceChars();
  IncludeChars = DefaultIncludeChars();
}

}  // namespace ordo
