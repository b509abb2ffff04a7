#pragma once
// TParameterBuffer: the parameter values a statement executes with, laid
// out the one way TQueryStatement::SetParams reads them (and the way they
// travel to a table server).
//
// Per parameter, in order, one 768-byte field descriptor and one slot of
// the value buffer:
//   descriptor  FieldNumber = index + 1; Name = the name cut to 30
//               characters; FieldType; SubType (BLOB values only);
//               PhysicalSize = the value size; PhysicalDecimals = 4 for BCD;
//               Offset = the slot's position in the value buffer
//   slot        a has-value byte (0: NULL), then value-size bytes: the value
//               in its engine form (field_types.h), or for a BLOB value
//               (engine type 3) its length (u32, little-endian) followed by
//               its address (64 bits, host order): value size 12
// Slots follow each other without gaps; the buffer starts zero-filled.
//
// Invariants: offsets and the total are computed in size_t; a total beyond
// 65535 bytes (what the 16-bit offset can address) or a non-BLOB value
// beyond 255 bytes (the size byte) is refused before anything is
// allocated. BLOB data is copied into the buffer's own storage, so the
// addresses stay valid for as long as the buffer lives.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/field_types.h"

namespace ordo::sql {

inline constexpr size_t kMaxParameterBufferSize = 65535;
// A BLOB value's slot: u32 length and a 64-bit address.
inline constexpr uint32_t kBlobValueSize = 12;
inline constexpr std::string_view kParameterValuesTooLarge = "Parameter values exceed 65535 bytes";
inline constexpr std::string_view kParameterValueTooLarge =
    "Value of parameter '%s' exceeds 255 bytes";

// What one parameter's descriptor says.
struct TParameterSlot {
  std::string Name;
  uint8_t FieldType = eftUnknown;
  uint8_t SubType = efsNone;
  // Bytes after the has-value byte; ignored (kBlobValueSize) for a BLOB.
  uint32_t ValueSize = 0;
};

class TParameterBuffer {
 public:
  // Lays the slots out (see the header comment; raises EDatabaseError with
  // kParameterValuesTooLarge or kParameterValueTooLarge).
  explicit TParameterBuffer(const std::vector<TParameterSlot>& slots);
  TParameterBuffer(const TParameterBuffer&) = delete;
  TParameterBuffer& operator=(const TParameterBuffer&) = delete;

  uint16_t Count() const noexcept { return static_cast<uint16_t>(descriptors_.size()); }
  const TFieldDescriptor& Descriptor(uint16_t index) const { return descriptors_[index]; }
  const TFieldDescriptor* const* Descriptors() const noexcept { return pointers_.data(); }
  const uint8_t* Values() const noexcept { return values_.data(); }
  uint32_t Size() const noexcept { return static_cast<uint32_t>(values_.size()); }

  // The value bytes of a non-BLOB slot (value-size bytes after its
  // has-value byte), for the caller to write.
  uint8_t* ValueBytes(uint16_t index);
  void SetHasValue(uint16_t index, bool hasValue);
  // A BLOB slot's value: a copy of the data, its length and address.
  void SetBlob(uint16_t index, std::string_view data);

 private:
  std::vector<TFieldDescriptor> descriptors_;
  std::vector<const TFieldDescriptor*> pointers_;
  std::vector<uint8_t> values_;
  std::vector<std::unique_ptr<char[]>> blobs_;
};

}  // namespace ordo::sql
