#pragma once
// Hand-built archives for the tests, written from the archive layout (no
// code shared with the component): good ones to restore, and damaged ones
// whose fields say exactly what is wrong. TLzrw1KhBlock builds legacy blocks
// item by item.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marvolen::test {

class TArchiveBuilder {
 public:
  TArchiveBuilder& Int32(int32_t value);
  TArchiveBuilder& Raw(std::string_view bytes);
  // TitleLen, Title, TotalSize, FileCount.
  TArchiveBuilder& Header(std::string_view title = {}, int32_t totalSize = 0,
                          int32_t fileCount = 0);
  // NameLen, Name, FileDate.
  TArchiveBuilder& Entry(std::string_view name, int32_t date);
  // "EC2\0", Data in blocks of 16384 bytes (zlib, or raw), Len 0.
  TArchiveBuilder& Section(std::string_view data, bool compressed = true);
  // One block: Len + zlib stream of Data, or -Len + Data.
  TArchiveBuilder& ZlibBlock(std::string_view data);
  TArchiveBuilder& RawBlock(std::string_view data);
  // "ECS\0", Remaining, then each chunk as L + bytes.
  TArchiveBuilder& LegacySection(const std::vector<std::string>& chunks);
  // The terminating NameLen 0.
  TArchiveBuilder& End();

  const std::string& Bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// zlib stream of Data (level 6).
std::string ZlibStream(std::string_view data);

class TLzrw1KhBlock {
 public:
  TLzrw1KhBlock& Literals(std::string_view bytes);
  // Offset 1..4095 back, Length 3..18 bytes.
  TLzrw1KhBlock& Match(int offset, int length);
  // Count 16..4111 copies of Byte.
  TLzrw1KhBlock& Run(int count, uint8_t byte);
  // The compressed block: a flag byte other than 0x80, then per 16 items a
  // big-endian control word (top bit first) and the items.
  std::string Bytes() const;
  // A stored block: 0x80 and the bytes.
  static std::string Stored(std::string_view bytes);

 private:
  struct TItem {
    bool Copy;
    std::string Bytes;
  };
  std::vector<TItem> items_;
};

}  // namespace marvolen::test
