#pragma once
// TTableUpgrade: the conversion of a closed table written in an older table
// format (version bytes 0 to 4, "1.00" to "2.00") into files of the current
// format (5, "3.00"). It works on the three files directly, outside the open
// table machinery: each converter opens the table's file exclusively, reads
// it, checks every count, offset and length it relies on, and writes the
// converted copy into a new file whose name the caller gives (a working file
// in the session's private folder). The table's own files are only read;
// putting the copies in their place, and the repair that rebuilds indexes
// and stamps BLOB ids afterwards, are the caller's (TTableUpgradeRun in
// table_upgrade_run.h).
//
// What changes:
// - ".DAT": the header's version, record size, last BLOB id (versions 0 to
//   3: BLOB field count x record count) and engine version; field
//   descriptors of 265 bytes (0 to 2) or 768 bytes become today's, their
//   minimum, maximum and default texts rewritten into the fixed forms under
//   the table language's format settings; records are laid out again: a BLOB
//   byte offset becomes a block number (with the BLOB id (i - 1) x BLOB
//   field count + k for versions 0 to 3), an 8-byte scaled BCD value a
//   34-byte one, the auto-increment field stays the record id. Deleted
//   records keep their place, so the deleted-record chain stays valid.
// - ".IDX": only the header; no index page is carried, so every root and
//   free-page pointer is cleared, except that the full-text parameter pages
//   of versions 3 and 4 (slot 32's data chain) are copied as pages 1.. n.
//   A chain that cannot be followed is dropped (the repair then writes the
//   default parameters and says so).
// - ".BLB": the header and every block, whose byte-offset links become block
//   numbers.
//
// A byte offset o becomes the block number (o - 512) div B + 1 (B the
// table's BLOB block size, 0 read as 512); 0 stays 0. An offset that is not
// the start of a block cannot be turned into one: in a record or a block
// link it becomes a number past every block, which the repair reports and
// clears; in the BLOB header it is refused.
//
// Errors: the file handler's (missing file, sharing 11013, short read 9217),
// 8961 ORDO_HEADERCORRUPT for a header, descriptor or count that cannot be
// converted (a secondary index count above 30 included), and the conversion
// error of a minimum, maximum or default text that the table's locale cannot
// read (platform::EConvertError). A failed conversion leaves the target file
// for the caller to delete.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/storage/data_header.h"

namespace ordo {

inline constexpr uint8_t kLastOldTableVersion = 4;
inline constexpr uint32_t kOldFieldDescriptorSize = 265;
inline constexpr uint32_t kOldIndexHeaderSize = 2560;
inline constexpr uint32_t kOldIndexDescriptorSize = 76;

// A field descriptor of versions 0 to 2.
struct TOldFieldDescriptor {
  TLeU16 FieldNumber;             // +0
  TShortString<30> Name;          // +2
  TShortString<50> Description;   // +33
  uint8_t FieldType;              // +84
  uint8_t SubType;                // +85
  uint8_t DeclaredSize;           // +86
  uint8_t DeclaredDecimals;       // +87
  TLeU16 Offset;                  // +88 the null byte in the old record
  uint8_t Required;               // +90
  uint8_t Unused91;               // +91
  TShortString<50> MinValue;      // +92
  TShortString<50> MaxValue;      // +143
  TShortString<50> DefaultValue;  // +194
  uint8_t Unused245[20];          // +245
};
static_assert(sizeof(TOldFieldDescriptor) == kOldFieldDescriptorSize);
static_assert(alignof(TOldFieldDescriptor) == 1);
static_assert(offsetof(TOldFieldDescriptor, FieldType) == 84);
static_assert(offsetof(TOldFieldDescriptor, Offset) == 88);
static_assert(offsetof(TOldFieldDescriptor, Required) == 90);
static_assert(offsetof(TOldFieldDescriptor, MinValue) == 92);
static_assert(offsetof(TOldFieldDescriptor, MaxValue) == 143);
static_assert(offsetof(TOldFieldDescriptor, DefaultValue) == 194);

// An index descriptor in the index file header of versions 0 to 2; the
// header holds the change counter at +0, the version at +8, the secondary
// index count at +13 and count + 1 of these from +14.
struct TOldIndexDescriptor {
  TShortString<30> Name;                 // +0
  uint8_t KeySize;                       // +31
  uint8_t Descending;                    // +32
  uint8_t CaseInsensitive;               // +33
  uint8_t Unique;                        // +34
  uint8_t FieldCount;                    // +35
  TLeU16 FieldNumbers[kMaxIndexFields];  // +36
  TLeU32 RootPage;                       // +68
  TLeU32 FreePageHead;                   // +72
};
static_assert(sizeof(TOldIndexDescriptor) == kOldIndexDescriptorSize);
static_assert(alignof(TOldIndexDescriptor) == 1);
static_assert(offsetof(TOldIndexDescriptor, FieldNumbers) == 36);
static_assert(offsetof(TOldIndexDescriptor, RootPage) == 68);
inline constexpr uint32_t kOldIndexCountOffset = 13;
inline constexpr uint32_t kOldIndexSlotsOffset = 14;

// Where the conversion reports: log lines and stepped progress (for item i
// of c, the integer part of i / c x 100, reported when it has grown by at
// least PercentStep since the last report; 100 at the end of each step).
struct TUpgradeReports {
  std::function<void(std::string_view line)> Log;
  std::function<void(std::string_view step, uint16_t percent)> Progress;
  uint16_t PercentStep = 5;
};

// The block number of an old BLOB byte offset: 0 for 0, kMaxCounterId for
// an offset that is not the start of a block.
uint32_t OldBlobOffsetToBlock(uint32_t offset, uint32_t blockSize) noexcept;

class TTableUpgrade {
 public:
  // path: the table's directory path + name, without extension; name: the
  // table name of log lines and error contexts.
  TTableUpgrade(std::string path, std::string name, bool inMemory, TUpgradeReports reports);

  // Reads the 127-byte data header (the ".DAT" opened exclusively) and the
  // version bytes of the index file and, when the table has BLOB fields, of
  // the BLOB file.
  void ReadVersions();
  const TDataHeader& GetDataHeader() const { return header_; }
  uint8_t GetDataVersion() const { return header_.Version; }
  uint8_t GetIndexVersion() const { return indexVersion_; }
  uint8_t GetBlobVersion() const { return blobVersion_; }
  bool HasBlobFile() const { return header_.BlobFieldCount != 0; }

  // Each converts the table's file into the new file target (created here,
  // exclusively) and closes both. Call only for a file whose version byte is
  // below 5. The BLOB file conversion needs the data header's block size,
  // the others nothing beyond ReadVersions.
  void ConvertDataFile(const std::string& target);
  void ConvertIndexFile(const std::string& target);
  void ConvertBlobFile(const std::string& target);

 private:
  [[noreturn]] void RaiseCorrupt(std::string_view what) const;
  void ReportLog(const std::string& line) const;
  uint32_t BlockSize() const;
  uint8_t ReadVersionByte(const char* ext) const;

  std::string path_;
  std::string name_;
  bool inMemory_;
  TUpgradeReports reports_;
  TDataHeader header_{};
  uint8_t indexVersion_ = 0;
  uint8_t blobVersion_ = 0;
};

}  // namespace ordo
