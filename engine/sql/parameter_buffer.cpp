/*
 * Lays out a statement's parameter values as one byte buffer plus a descriptor per parameter. The
 * constructor fixes every offset and size, and the setters then fill slots in place through those
 * offsets. Writing a value and marking it present are separate steps: a slot stays NULL until
 * SetHasValue sets its leading byte, even after SetBlob.
 */
#include "engine/sql/parameter_buffer.h"

#include <cstring>

#include "engine/sql/query_statement.h"
#include "toolkit/data/database_error.h"

namespace ordo::sql {

static_assert(kBlobValueSize == kBlobParameterSlotSize,
              "the statement reads BLOB values the way the buffer writes them");

TParameterBuffer::TParameterBuffer(const std::vector<TParameterSlot>& slots) {
  // Every size is checked before anything is allocated.
  size_t total = 0;
  for (const TParameterSlot& slot : slots) {
    const bool blob = slot.FieldType == eftBlob;
    if (!blob && slot.ValueSize > 255) tk::DatabaseErrorFmt(kParameterValueTooLarge, {slot.Name});
    total += 1 + (blob ? size_t{kBlobValueSize} : size_t{slot.ValueSize});
    // Checked on each pass, so the narrowing casts below lose nothing: 13107 four-byte values give
    // 13107 * 5 = 65535 and pass, one more is refused.
    if (total > kMaxParameterBufferSize) tk::DatabaseError(std::string(kParameterValuesTooLarge));
  }
  descriptors_.resize(slots.size());
  values_.assign(total, 0);
  size_t offset = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const TParameterSlot& slot = slots[i];
    const bool blob = slot.FieldType == eftBlob;
    TFieldDescriptor& d = descriptors_[i];
    std::memset(&d, 0, sizeof d);
    d.FieldNumber = static_cast<uint16_t>(i + 1);
    d.Name.Assign(slot.Name);
    d.FieldType = slot.FieldType;
    if (blob) d.SubType = slot.SubType;
    const uint32_t size = blob ? kBlobValueSize : slot.ValueSize;
    d.PhysicalSize = static_cast<uint8_t>(size);
    if (slot.FieldType == eftBCD) d.PhysicalDecimals = 4;
    d.Offset = static_cast<uint16_t>(offset);
    offset += 1 + size;
  }
  // The pointers are taken only once descriptors_ has its final size; a later resize could leave
  // them dangling.
  pointers_.reserve(descriptors_.size());
  for (const TFieldDescriptor& d : descriptors_) pointers_.push_back(&d);
}

uint8_t* TParameterBuffer::ValueBytes(uint16_t index) {
  return values_.data() + descriptors_.at(index).Offset.Get() + 1;
}

void TParameterBuffer::SetHasValue(uint16_t index, bool hasValue) {
  values_[descriptors_.at(index).Offset.Get()] = hasValue ? 1 : 0;
}

void TParameterBuffer::SetBlob(uint16_t index, std::string_view data) {
  const TFieldDescriptor& d = descriptors_.at(index);
  if (d.FieldType != eftBlob) tk::DatabaseErrorFmt(kParameterValueTooLarge, {d.Name.Str()});
  char* copy = nullptr;
  // Empty data stores length 0 and a null address.
  if (!data.empty()) {
    blobs_.push_back(std::make_unique<char[]>(data.size()));
    copy = blobs_.back().get();
    std::memcpy(copy, data.data(), data.size());
  }
  uint8_t* slot = values_.data() + d.Offset.Get() + 1;
  TLeU32 length;
  length = static_cast<uint32_t>(data.size());
  std::memcpy(slot, length.Bytes, 4);
  // The address may fall on an unaligned byte, hence memcpy.
  std::memcpy(slot + 4, &copy, sizeof copy);
}

}  // namespace ordo::sql
