#pragma once
// The golden parameter buffer: ten parameters of mixed types (integer,
// float, BCD, date, time, text, fixed text with trailing blanks, memo,
// BLOB, NULL) with the descriptors and the bytes their layout must give.
// The statement's binding test and the query component's test both hold
// what they write against it, so the writer and the reader cannot drift
// apart. The BLOB addresses differ per run: MaskedBytes zeroes them and
// BlobAt reads them back.
//
// Header-only.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/sql/parameter_buffer.h"

namespace ordo::sql::test {

struct TGoldenParameter {
  const char* Name;
  uint8_t FieldType;
  uint8_t SubType;
  uint8_t Size;     // the descriptor's size byte
  uint16_t Offset;  // of the has-value byte
};

// The values: 123456, 2.5, 12.3456 (BCD, 4 decimals), day 738000, 3723000
// ms, "año" (Windows-1252), "ab  " (fixed, 4 characters: the blanks are
// cut, the size stays), the memo "memo", the BLOB 00 01 02 FF, and an
// integer without a value.
inline constexpr std::string_view kGoldenMemo = "memo";
inline constexpr std::string_view kGoldenBlob{"\x00\x01\x02\xFF", 4};

inline const std::vector<TGoldenParameter>& GoldenParameters() {
  static const std::vector<TGoldenParameter> parameters{
      {"ENTERO", eftInteger, efsNone, 4, 0}, {"REAL", eftFloat, efsNone, 8, 5},
      {"IMPORTE", eftBCD, efsNone, 34, 14},  {"FECHA", eftDate, efsNone, 4, 49},
      {"HORA", eftTime, efsNone, 4, 54},     {"TEXTO", eftString, efsNone, 4, 59},
      {"FIJO", eftString, efsNone, 5, 64},   {"NOTA", eftBlob, efsMemo, 12, 70},
      {"DATOS", eftBlob, efsNone, 12, 83},   {"NADA", eftInteger, efsNone, 4, 96},
  };
  return parameters;
}

// The value buffer with the BLOB addresses zeroed: 101 bytes.
inline std::vector<uint8_t> GoldenBytes() {
  std::vector<uint8_t> bytes{
      0x01, 0x40, 0xE2, 0x01, 0x00,                          // ENTERO 123456
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40,  // REAL 2.5
      0x01, 0x20, 0x04,                                      // IMPORTE: precision 32, 4 places
  };
  // The 32 digits of 123456 packed two to a byte, right-aligned, then the
  // unused half of the digit area.
  std::vector<uint8_t> digits(32, 0);
  digits[13] = 0x12;
  digits[14] = 0x34;
  digits[15] = 0x56;
  bytes.insert(bytes.end(), digits.begin(), digits.end());
  const std::vector<uint8_t> rest{
      0x01, 0xD0, 0x42, 0x0B, 0x00,                             // FECHA 738000
      0x01, 0xF8, 0xCE, 0x38, 0x00,                             // HORA 3723000
      0x01, 0x61, 0xF1, 0x6F, 0x00,                             // TEXTO "año"
      0x01, 0x61, 0x62, 0x00, 0x00, 0x00,                       // FIJO "ab" (blanks cut)
      0x01, 0x04, 0x00, 0x00, 0x00, 0,    0, 0, 0, 0, 0, 0, 0,  // NOTA: length 4
      0x01, 0x04, 0x00, 0x00, 0x00, 0,    0, 0, 0, 0, 0, 0, 0,  // DATOS: length 4
      0x00, 0x00, 0x00, 0x00, 0x00,                             // NADA: no value
  };
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

// The bytes of a buffer with every BLOB slot's address zeroed.
inline std::vector<uint8_t> MaskedBytes(const TParameterBuffer& buffer) {
  std::vector<uint8_t> bytes(buffer.Values(), buffer.Values() + buffer.Size());
  for (uint16_t i = 0; i < buffer.Count(); ++i) {
    const TFieldDescriptor& d = buffer.Descriptor(i);
    if (d.FieldType == eftBlob) std::memset(bytes.data() + d.Offset.Get() + 5, 0, 8);
  }
  return bytes;
}

// The data a BLOB slot's length and address point to.
inline std::string BlobAt(const TParameterBuffer& buffer, uint16_t index) {
  const uint8_t* slot = buffer.Values() + buffer.Descriptor(index).Offset.Get() + 1;
  uint32_t length = 0;
  std::memcpy(&length, slot, 4);
  const char* data = nullptr;
  std::memcpy(&data, slot + 4, sizeof data);
  return data == nullptr ? std::string() : std::string(data, length);
}

// Every descriptor as the golden list says: number, name, type, subtype,
// size, decimals (4 for BCD) and offset; "" when they all match.
inline std::string CompareGoldenDescriptors(const TParameterBuffer& buffer) {
  const std::vector<TGoldenParameter>& golden = GoldenParameters();
  if (buffer.Count() != golden.size()) return "count " + std::to_string(buffer.Count());
  for (uint16_t i = 0; i < buffer.Count(); ++i) {
    const TFieldDescriptor& d = buffer.Descriptor(i);
    const TGoldenParameter& g = golden[i];
    const bool same =
        d.FieldNumber.Get() == i + 1 && d.Name.Str() == g.Name && d.FieldType == g.FieldType &&
        d.SubType == g.SubType && d.PhysicalSize == g.Size &&
        d.PhysicalDecimals == (g.FieldType == eftBCD ? 4 : 0) && d.Offset.Get() == g.Offset;
    if (!same) return std::string("descriptor ") + g.Name;
  }
  return "";
}

}  // namespace ordo::sql::test
