/*
 * Moves a BLOB value between its buffer and the parameter streams it is bound to: loading consumes
 * reply parameters, while saving and freeing only append to the request and leave the sending to
 * others. Numbers travel as four bytes, lowest first.
 */
#include "engine/cursor/remote_blob_transport.h"

#include "engine/files/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"

namespace ordo {

namespace {

void PutU32(TRequestParams& request, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  request.PutParam(bytes, 4);
}

}  // namespace

void TRemoteBlobTransport::LoadValue(TBlobBuffer& value) {
  uint8_t bytes[4] = {};
  // GetParam answers the parameter's full size even when it copied less, so both a shorter and a
  // longer size parameter are refused.
  if (reply_.GetParam(bytes, 4) != 4) value.RaiseError(ORDO_MEMOCORRUPT);
  const uint32_t size = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                        uint32_t(bytes[3]) << 24;
  // The size is checked against the value the reply carries, and against
  // the largest value a table holds, before the buffer is sized to it.
  if (size > kMaxBlobValueSize || (size != 0 && reply_.NextParamSize() != size)) {
    value.RaiseError(ORDO_MEMOCORRUPT);
  }
  value.SetSize(size);
  if (size != 0 && reply_.GetParam(value.GetData(), size) != size) {
    value.RaiseError(ORDO_MEMOCORRUPT);
  }
  // The buffer now matches the server's value, so there is nothing to save back.
  value.SetModified(false);
}

void TRemoteBlobTransport::SaveValue(const TBlobBuffer& value) {
  PutU32(request_, value.GetTransportHandle());
  PutU32(request_, value.GetSize());
  request_.PutParam(value.GetData(), value.GetSize());
}

void TRemoteBlobTransport::FreeValue(const TBlobBuffer& value) {
  PutU32(request_, value.GetTransportHandle());
  PutU32(request_, value.GetSize());
}

}  // namespace ordo
