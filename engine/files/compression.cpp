#include "engine/files/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "engine/files/engine_error.h"

namespace ordo {

namespace {

// zlib counts in uInt per call; larger buffers go through in slices.
constexpr size_t kSlice = std::numeric_limits<uInt>::max();

// Owns one inflate stream so every path out ends it.
struct TInflater {
  z_stream Stream{};
  bool Active = false;
  ~TInflater() {
    if (Active) inflateEnd(&Stream);
  }
};

}  // namespace

void CompressBuffer(const void* inBuf, size_t inSize, std::vector<uint8_t>& out) {
  if (inBuf == nullptr && inSize > 0) RaiseEngineError(ORDO_COMPRESS);
  std::vector<uint8_t> buf;
  try {
    buf.resize(compressBound(static_cast<uLong>(inSize)));
  } catch (const std::exception&) {
    RaiseEngineError(ORDO_COMPRESS);
  }
  uLongf outSize = static_cast<uLongf>(buf.size());
  static const Bytef kEmpty = 0;
  const auto* src = inSize > 0 ? static_cast<const Bytef*>(inBuf) : &kEmpty;
  if (compress2(buf.data(), &outSize, src, static_cast<uLong>(inSize), 9) != Z_OK)
    RaiseEngineError(ORDO_COMPRESS);
  buf.resize(outSize);
  out.swap(buf);
}

void DecompressBuffer(const void* inBuf, size_t inSize, std::vector<uint8_t>& out, size_t maxSize) {
  if (inBuf == nullptr || inSize == 0) RaiseEngineError(ORDO_UNCOMPRESS);
  TInflater inf;
  if (inflateInit(&inf.Stream) != Z_OK) RaiseEngineError(ORDO_UNCOMPRESS);
  inf.Active = true;

  const auto* in = static_cast<const uint8_t*>(inBuf);
  size_t inLeft = inSize;
  // Start from a guess and grow by doubling, never beyond maxSize + 1 bytes,
  // so an oversized stream is seen as such instead of as a short buffer.
  const size_t limit = maxSize == std::numeric_limits<size_t>::max() ? maxSize : maxSize + 1;
  std::vector<uint8_t> buf;
  size_t produced = 0;
  try {
    buf.resize(std::min(limit, std::max<size_t>(inSize * 4, 1024)));
  } catch (const std::exception&) {
    RaiseEngineError(ORDO_UNCOMPRESS);
  }
  for (;;) {
    if (inf.Stream.avail_in == 0 && inLeft > 0) {
      const size_t n = std::min(inLeft, kSlice);
      inf.Stream.next_in = const_cast<Bytef*>(in);
      inf.Stream.avail_in = static_cast<uInt>(n);
      in += n;
      inLeft -= n;
    }
    if (produced == buf.size()) {
      if (buf.size() >= limit) RaiseEngineError(ORDO_UNCOMPRESS);
      try {
        buf.resize(buf.size() > limit / 2 ? limit : buf.size() * 2);
      } catch (const std::exception&) {
        RaiseEngineError(ORDO_UNCOMPRESS);
      }
    }
    const size_t room = std::min(buf.size() - produced, kSlice);
    inf.Stream.next_out = buf.data() + produced;
    inf.Stream.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&inf.Stream, Z_NO_FLUSH);
    produced += room - inf.Stream.avail_out;
    if (produced > maxSize) RaiseEngineError(ORDO_UNCOMPRESS);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseEngineError(ORDO_UNCOMPRESS);
    // All input taken, room left and no end yet: the stream is cut short.
    if (inf.Stream.avail_in == 0 && inLeft == 0 && inf.Stream.avail_out != 0)
      RaiseEngineError(ORDO_UNCOMPRESS);
  }
  // Bytes after the end of the stream mean the buffer is not one stream.
  if (inf.Stream.avail_in != 0 || inLeft != 0) RaiseEngineError(ORDO_UNCOMPRESS);
  buf.resize(produced);
  out.swap(buf);
}

}  // namespace ordo
