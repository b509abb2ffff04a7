/*
 * Builds archive bytes in memory: each archive builder call appends to one string and returns the
 * builder, so the order of the chained calls is the order of the bytes. The larger pieces reduce
 * to Int32 and Raw, and no count or size is checked against what follows, which lets a caller
 * write fields that disagree. The legacy block builder instead collects items and lays them out
 * only in Bytes, because a control word precedes the items it describes.
 */
#include "app/maint/testing/archive_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace marvolen::test {

TArchiveBuilder& TArchiveBuilder::Int32(int32_t value) {
  // Shifted as unsigned, low byte first: 258 becomes 02 01 00 00.
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  return *this;
}

TArchiveBuilder& TArchiveBuilder::Raw(std::string_view bytes) {
  bytes_ += bytes;
  return *this;
}

TArchiveBuilder& TArchiveBuilder::Header(std::string_view title, int32_t totalSize,
                                         int32_t fileCount) {
  return Int32(static_cast<int32_t>(title.size())).Raw(title).Int32(totalSize).Int32(fileCount);
}

TArchiveBuilder& TArchiveBuilder::Entry(std::string_view name, int32_t date) {
  return Int32(static_cast<int32_t>(name.size())).Raw(name).Int32(date);
}

TArchiveBuilder& TArchiveBuilder::Section(std::string_view data, bool compressed) {
  // The explicit length keeps the zero byte, which a conversion from a plain literal would drop.
  Raw(std::string_view("EC2\0", 4));
  // 16385 bytes give blocks of 16384 and 1; empty data gives no block, just the signature and the
  // closing 0.
  for (size_t at = 0; at < data.size(); at += 16384) {
    std::string_view piece = data.substr(at, 16384);
    if (compressed)
      ZlibBlock(piece);
    else
      RawBlock(piece);
  }
  return Int32(0);
}

TArchiveBuilder& TArchiveBuilder::ZlibBlock(std::string_view data) {
  std::string stream = ZlibStream(data);
  return Int32(static_cast<int32_t>(stream.size())).Raw(stream);
}

TArchiveBuilder& TArchiveBuilder::RawBlock(std::string_view data) {
  // Data must not be empty here: its length 0 would read as the end of the section.
  return Int32(-static_cast<int32_t>(data.size())).Raw(data);
}

TArchiveBuilder& TArchiveBuilder::LegacySection(const std::vector<std::string>& chunks) {
  int32_t remaining = 0;
  // Each chunk counts with its 4-byte length: chunks of 10 and 20 bytes make 14 + 24 = 38.
  for (const std::string& chunk : chunks) remaining += static_cast<int32_t>(chunk.size()) + 4;
  Raw(std::string_view("ECS\0", 4)).Int32(remaining);
  for (const std::string& chunk : chunks) Int32(static_cast<int32_t>(chunk.size())).Raw(chunk);
  return *this;
}

TArchiveBuilder& TArchiveBuilder::End() {
  return Int32(0);
}

std::string ZlibStream(std::string_view data) {
  std::string out(compressBound(data.size()), '\0');
  // Passed in as the room available, handed back as the bytes written, hence the resize below.
  uLongf size = out.size();
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), 6) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

TLzrw1KhBlock& TLzrw1KhBlock::Literals(std::string_view bytes) {
  for (char c : bytes) items_.push_back({false, std::string(1, c)});
  return *this;
}

TLzrw1KhBlock& TLzrw1KhBlock::Match(int offset, int length) {
  std::string b;
  // The offset's upper 8 bits, then its lower 4 beside the length less 3: offset 300, length 5
  // gives 12 C2 in hex.
  b += static_cast<char>(offset >> 4);
  b += static_cast<char>(((offset & 15) << 4) | (length - 3));
  items_.push_back({true, b});
  return *this;
}

TLzrw1KhBlock& TLzrw1KhBlock::Run(int count, uint8_t byte) {
  int n = count - 16;
  std::string b;
  // A zero offset marks a run, which is why Match needs an offset of at least 1. Count 300 stores
  // 284, as 01 1C in hex.
  b += '\0';
  b += static_cast<char>(n >> 8);
  b += static_cast<char>(n & 0xFF);
  b += static_cast<char>(byte);
  items_.push_back({true, b});
  return *this;
}

std::string TLzrw1KhBlock::Bytes() const {
  std::string out(1, '\x40');
  for (size_t group = 0; group < items_.size(); group += 16) {
    uint32_t control = 0;
    std::string body;
    // Shifts 16 times even for a short last group, so its bits stay at the top: copy, literal,
    // copy gives A000 in hex.
    for (size_t i = 0; i < 16; ++i) {
      control <<= 1;
      if (group + i < items_.size()) {
        control |= items_[group + i].Copy ? 1 : 0;
        body += items_[group + i].Bytes;
      }
    }
    out += static_cast<char>(control >> 8);
    out += static_cast<char>(control & 0xFF);
    out += body;
  }
  if (items_.empty()) out += std::string(2, '\0');
  return out;
}

std::string TLzrw1KhBlock::Stored(std::string_view bytes) {
  return "\x80" + std::string(bytes);
}

}  // namespace marvolen::test
