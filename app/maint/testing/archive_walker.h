#pragma once
// A reader of backup archives written for the tests from the archive layout
// alone (it shares no code with the component), so tests can check what the
// component wrote field by field:
//   header   TitleLen, Title, TotalSize, FileCount (first volume)
//   entry    NameLen, Name, FileDate, data section; NameLen 0 ends
//   "NEXT:DISK" + 3 digits ends a volume; the next one starts with the
//   continuation of the last file's data section
//   section  "EC2\0", blocks of Len + data (Len > 0 zlib, Len < 0 raw), Len 0

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marvolen::test {

struct TWalkedBlock {
  int32_t Len = 0;   // as stored
  int32_t Size = 0;  // input bytes it holds (inflated or raw)
};

struct TWalkedSection {
  std::string Signature;  // 4 bytes
  std::vector<TWalkedBlock> Blocks;
};

struct TWalkedEntry {
  std::string Name;  // as stored
  int32_t FileDate = 0;
  // One section per volume the file's data lies in.
  std::vector<TWalkedSection> Sections;
  std::string Data;  // the file's bytes, decoded
};

struct TWalkedArchive {
  std::string Title;
  int32_t TotalSize = 0;
  int32_t FileCount = 0;
  std::vector<TWalkedEntry> Entries;
  std::vector<std::string> VolumeChanges;  // the "NEXT:DISK..." names met
  bool Terminated = false;                 // the final NameLen 0 was read
  int64_t TrailingBytes = 0;               // bytes after the terminating entry
};

// Walks an archive; Volume(n) gives the bytes of volume n (1 is the first).
// Raises std::runtime_error on anything the layout does not allow.
TWalkedArchive WalkArchive(const std::function<std::string(int32_t)>& volume);
// The same for one volume.
TWalkedArchive WalkArchive(const std::string& bytes);

// The packed DOS date-time of a local time.
int32_t DosDate(int year, int month, int day, int hour, int minute, int second);

}  // namespace marvolen::test
