#pragma once
// Parameter values of a statement as the query component lays them out
// (one 768-byte descriptor each, the values in one buffer) and their wire
// form toward a table server written out byte by byte, apart from the code
// under test.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/testing/fake_table_server.h"
#include "engine/files/field_types.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/parameter_golden.h"

namespace ordo::sql::test {

using ordo::test::LeU16;
using ordo::test::LeU32;
using ordo::test::LeU8;

// One parameter: the descriptor and value slot the caller hands the
// statement, and what must travel for it.
struct TRemoteParam {
  uint8_t Type = eftInteger;
  uint8_t SubType = efsNone;
  uint8_t Size = 4;   // stored size in process (BLOB: ignored)
  std::string Value;  // the stored bytes (BLOB and memo: the data)
  bool Null = false;
  uint8_t Decimals = 0;   // BCD: the places
  std::string Name = {};  // "P<number>" when empty
};

// A statement's parameters laid out as the query component lays them out:
// one descriptor each, the values one after the other in one buffer (a BLOB
// or memo slot: the null byte, the length, the data's address), the first
// at firstOffset (by default a little room before it).
class TRemoteParams {
 public:
  explicit TRemoteParams(std::vector<TRemoteParam> params, uint32_t firstOffset = 3)
      : params_(std::move(params)) {
    uint32_t offset = firstOffset;
    for (const TRemoteParam& p : params_) {
      TFieldDescriptor d{};
      d.FieldNumber = static_cast<uint16_t>(descriptors_.size() + 1);
      d.Name.Assign(NameOf(descriptors_.size()));
      d.FieldType = p.Type;
      d.SubType = p.SubType;
      d.PhysicalSize = p.Type == eftBlob ? 8 : p.Size;
      d.PhysicalDecimals = p.Decimals;
      d.Offset = static_cast<uint16_t>(offset);
      descriptors_.push_back(d);
      offset += 1 + (p.Type == eftBlob ? kBlobParameterSlotSize : p.Size);
    }
    buffer_.assign(offset + 5, 0xEE);
    for (size_t i = 0; i < params_.size(); ++i) {
      const TRemoteParam& p = params_[i];
      uint8_t* slot = buffer_.data() + descriptors_[i].Offset.Get();
      slot[0] = p.Null ? 0 : 1;
      if (p.Type == eftBlob) {
        const uint32_t length = static_cast<uint32_t>(p.Value.size());
        const char* data = p.Value.data();
        std::memcpy(slot + 1, &length, 4);
        std::memcpy(slot + 5, &data, sizeof data);
      } else {
        std::string bytes = p.Value;
        bytes.resize(p.Size, '\0');
        std::memcpy(slot + 1, bytes.data(), p.Size);
      }
    }
    for (const TFieldDescriptor& d : descriptors_) pointers_.push_back(&d);
  }
  uint16_t Count() const { return static_cast<uint16_t>(params_.size()); }
  const TFieldDescriptor* const* Descriptors() const { return pointers_.data(); }
  const uint8_t* Values() const { return buffer_.data(); }
  uint32_t ValuesSize() const { return static_cast<uint32_t>(buffer_.size()); }

  // The wire form, written out byte by byte: the count, every descriptor
  // (a BLOB's stored size 8 at +88), then every value (the null byte and
  // the stored bytes; a BLOB: the null byte, the length, four zero bytes,
  // then the data as a parameter of its own, none for a NULL).
  std::vector<std::string> Wire() const {
    std::vector<std::string> items{LeU16(Count())};
    for (size_t i = 0; i < params_.size(); ++i) {
      const TRemoteParam& p = params_[i];
      std::string d(768, '\0');
      const std::string name = NameOf(i);
      d[0] = static_cast<char>(i + 1);
      d[2] = static_cast<char>(name.size());
      d.replace(3, name.size(), name);
      d[84] = static_cast<char>(p.Type);
      d[85] = static_cast<char>(p.SubType);
      d[88] = static_cast<char>(p.Type == eftBlob ? 8 : p.Size);
      d[89] = static_cast<char>(p.Decimals);
      const uint16_t offset = descriptors_[i].Offset.Get();
      d[90] = static_cast<char>(offset & 0xFF);
      d[91] = static_cast<char>(offset >> 8);
      items.push_back(d);
    }
    for (const TRemoteParam& p : params_) {
      const std::string nullByte = LeU8(p.Null ? 0 : 1);
      if (p.Type == eftBlob) {
        const std::string data = p.Null ? std::string() : p.Value;
        items.push_back(nullByte + LeU32(static_cast<uint32_t>(data.size())) + LeU32(0));
        items.push_back(data);
      } else {
        std::string bytes = p.Value;
        bytes.resize(p.Size, '\0');
        items.push_back(nullByte + bytes);
      }
    }
    return items;
  }

 private:
  std::string NameOf(size_t index) const {
    const std::string& name = params_[index].Name;
    return name.empty() ? "P" + std::to_string(index + 1) : name;
  }

  std::vector<TRemoteParam> params_;
  std::vector<TFieldDescriptor> descriptors_;
  std::vector<const TFieldDescriptor*> pointers_;
  std::vector<uint8_t> buffer_;
};

// The golden parameter buffer (parameter_golden.h) as remote parameters:
// the same descriptors, offsets and values, so its wire form is what a
// statement sends for the buffer the query component builds.
inline TRemoteParams GoldenRemoteParams() {
  const std::vector<uint8_t> bytes = GoldenBytes();
  std::vector<TRemoteParam> params;
  for (const TGoldenParameter& g : GoldenParameters()) {
    TRemoteParam p{.Type = g.FieldType,
                   .SubType = g.SubType,
                   .Size = g.Size,
                   .Value = {},
                   .Null = bytes[g.Offset] == 0,
                   .Decimals = static_cast<uint8_t>(g.FieldType == eftBCD ? 4 : 0),
                   .Name = g.Name};
    if (g.FieldType == eftBlob) {
      p.Value = std::string(g.SubType == efsMemo ? kGoldenMemo : kGoldenBlob);
    } else {
      p.Value.assign(bytes.begin() + g.Offset + 1, bytes.begin() + g.Offset + 1 + g.Size);
    }
    params.push_back(std::move(p));
  }
  return TRemoteParams(std::move(params), 0);
}

}  // namespace ordo::sql::test
