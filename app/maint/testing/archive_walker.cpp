/*
 * Decodes an archive strictly from front to back and throws at the first thing that breaks the
 * layout. WalkArchive reads the header, then loops over the entries, with a cursor that checks
 * each read against the bytes left. A volume change swaps in a cursor on the next volume, and the
 * section read there is added to the last entry, so a file split over volumes ends up whole in its
 * Data.
 */
#include "app/maint/testing/archive_walker.h"

#include <zlib.h>

#include <stdexcept>

namespace marvolen::test {

namespace {

class TCursor {
 public:
  explicit TCursor(std::string bytes) : bytes_(std::move(bytes)) {}
  int32_t Int32() {
    std::string b = Bytes(4);
    uint32_t v = 0;
    // Goes from the last byte to the first, as the lowest is stored first; the cast to uint8_t
    // stops a byte of 0x80 or more from spreading its sign over the other bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
  }
  std::string Bytes(int64_t count) {
    // Each length read from the archive passes through here, so a negative or oversized one throws
    // before the position moves.
    if (count < 0 || count > static_cast<int64_t>(bytes_.size()) - at_)
      throw std::runtime_error("archive ends early at " + std::to_string(at_));
    std::string piece = bytes_.substr(static_cast<size_t>(at_), static_cast<size_t>(count));
    at_ += count;
    return piece;
  }
  int64_t Left() const { return static_cast<int64_t>(bytes_.size()) - at_; }

 private:
  std::string bytes_;
  int64_t at_ = 0;
};

std::string Inflate(const std::string& stream) {
  // The buffer is exactly one full block, so a stream that inflates to more makes uncompress fail
  // instead of passing unnoticed.
  std::string out(16384, '\0');
  uLongf size = out.size();
  int r = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(stream.data()), stream.size());
  if (r != Z_OK) throw std::runtime_error("a block is not one zlib stream of <= 16384 bytes");
  out.resize(size);
  return out;
}

void ReadSection(TCursor& in, TWalkedEntry& entry) {
  TWalkedSection section;
  section.Signature = in.Bytes(4);
  if (section.Signature != std::string("EC2\0", 4)) throw std::runtime_error("bad signature");
  for (;;) {
    int32_t len = in.Int32();
    if (len == 0) break;
    TWalkedBlock block{len, 0};
    std::string data;
    if (len > 0) {
      data = Inflate(in.Bytes(len));
    } else {
      if (len < -16384) throw std::runtime_error("raw block over 16384 bytes");
      data = in.Bytes(-static_cast<int64_t>(len));
    }
    block.Size = static_cast<int32_t>(data.size());
    // Appended, not assigned: an entry continued on another volume already holds the data of its
    // earlier sections.
    entry.Data += data;
    section.Blocks.push_back(block);
  }
  entry.Sections.push_back(section);
}

}  // namespace

TWalkedArchive WalkArchive(const std::function<std::string(int32_t)>& volume) {
  TWalkedArchive archive;
  int32_t number = 1;
  TCursor in(volume(number));
  int32_t titleLen = in.Int32();
  archive.Title = in.Bytes(titleLen);
  archive.TotalSize = in.Int32();
  archive.FileCount = in.Int32();
  for (;;) {
    int32_t nameLen = in.Int32();
    if (nameLen == 0) {
      archive.Terminated = true;
      break;
    }
    std::string name = in.Bytes(nameLen);
    // Searching from position 0 only makes this a test of the name's start.
    if (name.rfind("NEXT:DISK", 0) == 0) {
      if (nameLen != 12)
        throw std::runtime_error("volume entry of length " + std::to_string(nameLen));
      // Checked before the cursor is replaced, since leftover bytes would be lost with it.
      if (in.Left() != 0) throw std::runtime_error("bytes after a volume change");
      archive.VolumeChanges.push_back(name);
      // The digits start after the 9-character prefix: "NEXT:DISK002" gives 2, which must follow
      // volume 1.
      int32_t next = std::stoi(name.substr(9));
      if (next != number + 1) throw std::runtime_error("volume out of order");
      number = next;
      in = TCursor(volume(number));
      // A continuation carries no name or date of its own, so there must already be an entry to
      // take its section.
      if (archive.Entries.empty()) throw std::runtime_error("a volume continues no file");
      ReadSection(in, archive.Entries.back());
      continue;
    }
    TWalkedEntry entry;
    entry.Name = name;
    entry.FileDate = in.Int32();
    ReadSection(in, entry);
    archive.Entries.push_back(entry);
  }
  // Bytes after the end are counted rather than refused, leaving the judgement to the caller.
  archive.TrailingBytes = in.Left();
  return archive;
}

TWalkedArchive WalkArchive(const std::string& bytes) {
  return WalkArchive([&](int32_t n) -> std::string {
    // The string serves as volume 1; a volume change inside it asks for volume 2 and ends here.
    if (n != 1) throw std::runtime_error("a second volume in a one-volume archive");
    return bytes;
  });
}

int32_t DosDate(int year, int month, int day, int hour, int minute, int second) {
  // Years count from 1980 and seconds are stored in steps of two, so 31 seconds is kept as 15 and
  // reads back as 30.
  uint32_t v = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
               (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
               (static_cast<uint32_t>(minute) << 5) | (static_cast<uint32_t>(second) / 2);
  return static_cast<int32_t>(v);
}

}  // namespace marvolen::test
