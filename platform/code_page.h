#pragma once
// Single-byte Windows code pages and the conversion of their texts to and
// from UTF-8.
//
// Stored strings are single-byte, in the code page of the table's language.
// TCodePage is one such page as a 256-entry byte -> Unicode table and its
// inverse. Bytes 0x00-0x7F are ASCII in every page. Bytes a page leaves
// undefined map to code points of their own so that every byte survives a
// trip to Unicode and back and no two bytes decode alike: the C1 control
// U+0080+(b-0x80) for undefined bytes 0x80-0x9F (so the five undefined
// Windows-1252 bytes pass through unchanged, as Windows itself maps them),
// and the private-use point U+F700+b for undefined bytes 0xA0-0xFF.
//
// Encoding a character a page cannot hold is an ECodePageError, never a
// silent substitute. Before giving up, the encoder tries the canonical
// composition of the text (a decomposed "e" + U+0301 becomes the page's "é")
// and the canonical decomposition of the character (Vietnamese letters in
// Windows-1258 are a base letter plus a combining tone mark).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format_settings.h"

namespace platform {

// A text that cannot be converted between UTF-8 and a code page.
class ECodePageError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

class TCodePage {
 public:
  // The supported pages: 1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257,
  // 874, 1258. Get raises ECodePageError for any other number; Find gives
  // nullptr.
  static const TCodePage& Get(uint16_t codePage);
  static const TCodePage* Find(uint16_t codePage);

  uint16_t Id() const { return id_; }
  char16_t ToUnicode(uint8_t byte) const { return table_[byte]; }
  const std::array<char16_t, 256>& Table() const { return table_; }
  // The byte that stands for the code point, when the page holds it.
  bool FromUnicode(char32_t codePoint, uint8_t& byte) const;

  // Bytes -> UTF-8 (always succeeds) and UTF-16.
  std::string ToUtf8(std::string_view bytes) const;
  std::u16string ToUtf16(std::string_view bytes) const;
  // UTF-8 -> bytes. Raises ECodePageError naming the first character the
  // page cannot hold, or the malformed UTF-8.
  std::string FromUtf8(std::string_view utf8) const;
  // The same without raising: false and the offending code point in `bad`
  // (U+FFFD for malformed UTF-8).
  bool TryFromUtf8(std::string_view utf8, std::string& bytes, char32_t* bad = nullptr) const;

  TCodePage(uint16_t id, const std::array<char16_t, 256>& table);

 private:
  bool EncodeCodePoint(char32_t codePoint, std::string& out, int depth) const;

  uint16_t id_;
  std::array<char16_t, 256> table_;
  // Upper-half code points sorted, with their bytes, for FromUnicode.
  std::array<char16_t, 128> sortedPoints_;
  std::array<uint8_t, 128> sortedBytes_;
};

// Shorthands over TCodePage::Get.
std::string CodePageToUtf8(uint16_t codePage, std::string_view bytes);
std::string Utf8ToCodePage(uint16_t codePage, std::string_view utf8);

}  // namespace platform
