/*
 * Each function draws parameters from the reply in the order they were sent and compares the size
 * GetParam returns with the exact size expected. The values land in locals first, and a single
 * Take call at the end hands them to the file object. The code relies on RaiseError throwing,
 * since nothing returns after it.
 */
#include "engine/cursor/remote_table_headers.h"

#include <bit>
#include <cstring>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"

namespace ordo {

void ReadRemoteDataHeader(TDataFile& file, TReplyParams& reply) {
  TDataHeader header{};
  // The header is checked before its field count sizes anything.
  if (reply.GetParam(&header, kDataHeaderSize) != kDataHeaderSize ||
      DataHeaderFault(header) != nullptr) {
    file.RaiseError(ORDO_HEADERCORRUPT);
  }
  std::vector<TFieldDescriptor> fields(header.FieldCount);
  for (TFieldDescriptor& field : fields) {
    if (reply.GetParam(&field, kFieldDescriptorSize) != kFieldDescriptorSize) {
      file.RaiseError(ORDO_HEADERCORRUPT);
    }
  }
  file.TakeHeaderImage(header, std::move(fields));
}

void ReadRemoteDataCounters(TDataFile& file, TReplyParams& reply) {
  uint8_t count[4] = {}, lastId[4] = {}, stamp[8] = {};
  if (reply.GetParam(count, 4) != 4 || reply.GetParam(lastId, 4) != 4 ||
      reply.GetParam(stamp, 8) != 8) {
    file.RaiseError(ORDO_HEADERCORRUPT);
  }
  TLeU32 records{}, id{};
  std::memcpy(&records, count, 4);
  std::memcpy(&id, lastId, 4);
  uint64_t bits = 0;
  // Byte 7 goes in first and ends up on top, so the stamp is read as little-endian on any host: 00
  // 00 00 00 00 00 F0 3F becomes 0x3FF0000000000000, which is 1.0.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | stamp[i];
  file.TakeCounters(records.Get(), id.Get(), std::bit_cast<double>(bits));
}

void ReadRemoteIndexHeader(TIndexFile& file, TReplyParams& reply) {
  std::vector<uint8_t> image(kIndexPageSize);
  if (reply.GetParam(image.data(), kIndexPageSize) != kIndexPageSize) {
    file.RaiseError(ORDO_HEADERCORRUPT);
  }
  // Only the length was checked above; a damaged page of full length is refused inside
  // TakeHeaderImage.
  file.TakeHeaderImage(image.data());
}

void ReadRemoteIndexRecordCount(TIndexFile& file, TReplyParams& reply) {
  TLeU32 count{};
  if (reply.GetParam(&count, 4) != 4) file.RaiseError(ORDO_HEADERCORRUPT);
  file.TakeRecordCount(count.Get());
}

void ReadRemoteBlobHeader(TBlobFile& file, TReplyParams& reply) {
  TBlobHeader header{};
  if (reply.GetParam(&header, kBlobHeaderSize) != kBlobHeaderSize) {
    file.RaiseError(ORDO_HEADERCORRUPT);
  }
  file.TakeHeaderImage(header);
}

}  // namespace ordo
