/*
 * Converts between field values and the raw bytes of a record, using the table only for its
 * layout. EncodeRecord fills a zeroed image and DecodeRecord reads one back; both walk the field
 * descriptors from position 1, with a flag byte at the field's offset and the data right behind
 * it. The two switches must agree on the width of each type, so a change to one needs the other.
 * EncodeRecord throws on a value of the wrong kind, while DecodeRecord gives null for a type it
 * has no case for.
 */
#pragma once
// Field values of a record for tests and benchmarks: given per field
// position (index 0 is field 1), each an integer, a float, a text or nothing
// (null). The auto-increment field takes no value; DecodeRecord gives the
// record id in its place. Blob fields are null.
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_header.h"

namespace ordo::test {

using TFieldValue = std::variant<std::monostate, int64_t, double, std::string>;
using TRecordValues = std::vector<TFieldValue>;

inline bool IsAutoIncrement(const TFieldDescriptor& field) {
  return field.FieldType == eftInteger && field.SubType == efsAutoInc;
}

// The record bytes of the values, in the table's layout (record header zero).
inline std::vector<uint8_t> EncodeRecord(const TDataTable& table, const TRecordValues& values) {
  // The zero fill does real work: a skipped field keeps flag 0 and so reads as null, and a short
  // text is already followed by zeros.
  std::vector<uint8_t> image(table.GetRecordSize(), 0);
  for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    // A list shorter than the table leaves the remaining fields null, and this test also keeps the
    // index below in range.
    if (IsAutoIncrement(field) || position > values.size()) continue;
    const TFieldValue& value = values[position - 1];
    if (std::holds_alternative<std::monostate>(value)) continue;
    uint8_t* at = image.data() + field.Offset;
    uint8_t* data = at + 1;
    const auto integer = [&] {
      if (const int64_t* i = std::get_if<int64_t>(&value)) return *i;
      throw std::invalid_argument("an integer is needed for " + field.Name.Str());
    };
    // Unlike the integer form, this one widens, so 3 is accepted for a float field.
    const auto real = [&] {
      if (const double* d = std::get_if<double>(&value)) return *d;
      if (const int64_t* i = std::get_if<int64_t>(&value)) return double(*i);
      throw std::invalid_argument("a number is needed for " + field.Name.Str());
    };
    switch (field.FieldType) {
      case eftString: {
        const std::string* text = std::get_if<std::string>(&value);
        if (text == nullptr)
          throw std::invalid_argument("a text is needed for " + field.Name.Str());
        // Cutting comes before trimming, so blanks left at the cut go too. With PhysicalSize 21 at
        // most 20 bytes are kept, and a zero follows them.
        std::string stored = text->substr(0, field.PhysicalSize - 1u);
        while (!stored.empty() && stored.back() == ' ') stored.pop_back();
        // This continues the field loop, passing over the line that sets the flag.
        if (stored.empty()) continue;  // an empty text is stored as null
        std::memcpy(data, stored.data(), stored.size());
        break;
      }
      case eftSmallInt:
      case eftBoolean:
      case eftWord: {
        // Keeps the low 16 bits: -1 becomes 0xFFFF, which decodes as -1 for eftSmallInt but 65535
        // for eftWord.
        const uint16_t v = static_cast<uint16_t>(integer());
        std::memcpy(data, &v, 2);
        break;
      }
      case eftInteger:
      case eftDate:
      case eftTime:
      case eftLongWord: {
        const uint32_t v = static_cast<uint32_t>(integer());
        std::memcpy(data, &v, 4);
        break;
      }
      case eftLargeInt: {
        const int64_t v = integer();
        std::memcpy(data, &v, 8);
        break;
      }
      case eftFloat:
      case eftTimeStamp: {
        const double v = real();
        std::memcpy(data, &v, 8);
        break;
      }
      default:
        // Nulls were skipped earlier, so a blob field throws only when a value is given for it.
        throw std::invalid_argument("no value form for the type of " + field.Name.Str());
    }
    *at = 1;
  }
  return image;
}

// The values of a stored record (the record id in the auto-increment field).
inline TRecordValues DecodeRecord(const TDataTable& table, const uint8_t* record) {
  TRecordValues values;
  for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    const uint8_t* data = record + field.Offset + 1;
    // Tested before the flag, which EncodeRecord leaves 0 for this field. The id comes from the
    // record header, so record must point at the header's start.
    if (IsAutoIncrement(field)) {
      uint32_t id = 0;
      std::memcpy(&id, record + kRecordIdOffset, 4);
      values.emplace_back(int64_t{id});
      continue;
    }
    if (record[field.Offset] == 0) {
      values.emplace_back(std::monostate());
      continue;
    }
    switch (field.FieldType) {
      case eftString:
        // The length limit stops the scan at the field's size when no zero ends the text.
        values.emplace_back(
            std::string(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), field.PhysicalSize)));
        break;
      case eftSmallInt: {
        int16_t v;
        std::memcpy(&v, data, 2);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftBoolean:
      case eftWord: {
        uint16_t v;
        std::memcpy(&v, data, 2);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftInteger:
      case eftDate:
      case eftTime: {
        // Signed here so that negatives survive widening; eftLongWord below reads the same four
        // bytes as unsigned.
        int32_t v;
        std::memcpy(&v, data, 4);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftLongWord: {
        uint32_t v;
        std::memcpy(&v, data, 4);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftLargeInt: {
        int64_t v;
        std::memcpy(&v, data, 8);
        values.emplace_back(v);
        break;
      }
      case eftFloat:
      case eftTimeStamp: {
        double v;
        std::memcpy(&v, data, 8);
        values.emplace_back(v);
        break;
      }
      // Still adds an entry, so that index and field position stay in step.
      default:
        values.emplace_back(std::monostate());
    }
  }
  return values;
}

}  // namespace ordo::test
