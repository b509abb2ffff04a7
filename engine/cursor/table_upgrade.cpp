/*
 * Converts a closed table's data, index and BLOB files from format versions 0 to 4 into new files
 * of the current format. ReadVersions must run first: it fills header_, whose encryption flag,
 * BLOB field count and block size steer the later steps. Each converter then reads its source,
 * refuses counts and sizes it cannot rely on, and only afterwards creates the target and appends
 * to it front to back. Records and BLOB blocks stream through ReadItems into an output buffer;
 * encrypted data is unscrambled, changed and scrambled again on the way. OldBlobOffsetToBlock
 * gives records and blocks the same numbering, so references still match.
 */
#include "engine/cursor/table_upgrade.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/cursor/cursor_events.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_handler.h"
#include "engine/files/locale.h"
#include "engine/files/scrambler.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/index_file.h"
#include "platform/format_settings.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

constexpr const char* kVersionText = "3.00";
constexpr uint32_t kIoChunk = 256 * 1024;  // bytes read or written at a time

// Built byte by byte, lowest first, so it works at unaligned addresses and on any host byte order:
// the bytes 01 02 00 00 give 0x0201 = 513.
uint32_t LoadLe32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
// Exact inverse of LoadLe32; it writes four bytes at any alignment.
void StoreLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Stepped progress of one step (see TUpgradeReports).
class TStepProgress {
 public:
  // Keeps only a reference to the reports, so they must outlive this object; the converters pass
  // the reports_ member, which does.
  TStepProgress(const TUpgradeReports& reports, std::string step)
      : reports_(reports), step_(std::move(step)), cadence_(reports.PercentStep) {}
  // i counts finished items from 1, so callers holding a zero-based index pass index + 1. The
  // cadence returns a value only when a report is due; otherwise the call is silent.
  void Item(uint64_t i, uint64_t count) {
    if (!reports_.Progress) return;
    if (const auto percent = cadence_.Step(i, count)) reports_.Progress(step_, *percent);
  }
  // Call once after the last item: the final report comes from here, also for a step that had no
  // items at all.
  void Done() {
    if (!reports_.Progress) return;
    if (const auto percent = cadence_.Finish()) reports_.Progress(step_, *percent);
  }

 private:
  const TUpgradeReports& reports_;
  std::string step_;
  TProgressCadence cadence_;
};

// A table file opened exclusively for reading, or a new file created for
// the converted copy; closed on every path.
class TUpgradeFile {
 public:
  // The name and the sharing mode have to be set before the file is created or opened, because the
  // handler takes them from its fields.
  TUpgradeFile(const std::string& name, bool inMemory, bool create) {
    file_.FileName = name;
    file_.InMemory = inMemory;
    file_.Exclusive = true;
    if (create) {
      file_.CreateFile();
    } else {
      file_.Open();
    }
  }
  ~TUpgradeFile() { file_.Close(); }
  TUpgradeFile(const TUpgradeFile&) = delete;
  TUpgradeFile& operator=(const TUpgradeFile&) = delete;

  uint64_t Size() { return static_cast<uint64_t>(file_.GetFileSize()); }
  void ReadAt(uint64_t offset, void* buffer, uint32_t count) {
    file_.ReadAt(static_cast<int64_t>(offset), buffer, static_cast<int32_t>(count));
  }
  // Writes behind everything appended so far, with written_ as the position. A count of 0 is a
  // no-op, so callers can hand over their last buffer without testing whether it is empty.
  void Append(const void* buffer, uint32_t count) {
    if (count == 0) return;
    file_.WriteAt(static_cast<int64_t>(written_), buffer, static_cast<int32_t>(count));
    written_ += count;
  }
  void Flush() { file_.Flush(); }

 private:
  TFileHandler file_;
  // Bytes appended so far, which is also the offset of the next write; it starts at 0 and so suits
  // only a newly created file.
  uint64_t written_ = 0;
};

// The old stored size of a field after its null byte.
uint32_t OldStoredSize(uint8_t version, const TFieldDescriptor& field) {
  // BLOB references held just a 4-byte offset until version 4 added a 4-byte id behind it; BCD was
  // an 8-byte scaled integer. Other types are stored in the same size as today.
  switch (field.FieldType) {
    case eftBlob:
      return version == 4 ? 8 : 4;
    case eftBCD:
      return 8;
    default:
      return StoredSizeOfType(field.FieldType, field.DeclaredSize);
  }
}

// Reads items in chunks: count items of itemSize bytes from offset on.
template <class Visit>
void ReadItems(TUpgradeFile& source, uint64_t offset, uint64_t count, uint32_t itemSize,
               Visit&& visit) {
  // Whole items only, so none is split across two reads: items of 100 bytes give 2621 per chunk.
  // The lower bound of 1 covers an item larger than a chunk. itemSize is a divisor and must not be
  // 0.
  const uint64_t perChunk = std::max<uint64_t>(1, kIoChunk / itemSize);
  std::vector<uint8_t> chunk;
  for (uint64_t first = 0; first < count; first += perChunk) {
    // The last chunk takes just what is left, so nothing is read past the final item.
    const uint64_t n = std::min(perChunk, count - first);
    chunk.resize(n * itemSize);
    source.ReadAt(offset + first * itemSize, chunk.data(), static_cast<uint32_t>(chunk.size()));
    // The pointer is valid only during the call, since the next read reuses the buffer; a visitor
    // has to copy what it wants to keep or change.
    for (uint64_t k = 0; k < n; ++k) visit(first + k, chunk.data() + k * itemSize);
  }
}

}  // namespace

uint32_t OldBlobOffsetToBlock(uint32_t offset, uint32_t blockSize) noexcept {
  // Block numbers start at 1, which leaves 0 free to mean "no block".
  if (offset == 0) return 0;
  // The size test comes first because the unsigned subtraction would wrap for an offset inside the
  // header. With 512-byte blocks, 1000 leaves a remainder of 488 and yields kMaxCounterId.
  if (offset < kBlobHeaderSize || (offset - kBlobHeaderSize) % blockSize != 0) {
    return kMaxCounterId;
  }
  // With 512-byte blocks behind the 512-byte header, offset 512 is block 1 and offset 1536 is
  // (1536 - 512) / 512 + 1 = 3.
  return (offset - kBlobHeaderSize) / blockSize + 1;
}

TTableUpgrade::TTableUpgrade(std::string path, std::string name, bool inMemory,
                             TUpgradeReports reports)
    : path_(std::move(path)),
      name_(std::move(name)),
      inMemory_(inMemory),
      reports_(std::move(reports)) {}

void TTableUpgrade::RaiseCorrupt(std::string_view what) const {
  RaiseEngineError(ORDO_HEADERCORRUPT, {.Table = name_, .Message = what});
}

void TTableUpgrade::ReportLog(const std::string& line) const {
  if (reports_.Log) reports_.Log(line);
}

// Works on header_, so it is meaningful only after ReadVersions. It never returns 0, which lets
// callers divide by it.
uint32_t TTableUpgrade::BlockSize() const {
  // The old formats read the block size as a 16-bit number; 0 means 512.
  const auto stored = static_cast<uint16_t>(header_.BlobBlockSize.Get() & 0xFFFF);
  // A stored 65536 has low 16 bits of 0 and therefore also means the default size.
  return stored == 0 ? kDefaultBlobBlockSize : stored;
}

// Needs header_ to be loaded, because the data header says whether the bytes are scrambled. The
// file is closed again on return, so a caller can then open it exclusively itself.
uint8_t TTableUpgrade::ReadVersionByte(const char* ext) const {
  // The index and BLOB headers of an encrypted table are scrambled from
  // their first byte on; the scrambler's running key makes the first nine
  // bytes readable by themselves.
  uint8_t start[9] = {};
  TUpgradeFile file(path_ + ext, inMemory_, false);
  file.ReadAt(0, start, sizeof start);
  if (header_.Encrypted != 0) UnscrambleBuffer(start, sizeof start, kTableScrambleStart);
  return start[8];
}

void TTableUpgrade::ReadVersions() {
  {
    // The data header comes first: the encryption flag decides how the other two version bytes are
    // read, and the BLOB field count whether there is a BLOB file. The inner block closes the file
    // before the next one is opened.
    TUpgradeFile data(path_ + ".DAT", inMemory_, false);
    data.ReadAt(0, &header_, kDataHeaderSize);
  }
  indexVersion_ = ReadVersionByte(".IDX");
  // Without BLOB fields no BLOB file is opened, and the data file's version stands in for its
  // version.
  blobVersion_ = HasBlobFile() ? ReadVersionByte(".BLB") : header_.Version;
}

// ---------------------------------------------------------------------------
// Data file
// ---------------------------------------------------------------------------

void TTableUpgrade::ConvertDataFile(const std::string& target) {
  TUpgradeFile source(path_ + ".DAT", inMemory_, false);
  // A local copy is read and changed here, so header_ keeps the old values that the other
  // converters depend on.
  TDataHeader header{};
  source.ReadAt(0, &header, kDataHeaderSize);
  const uint8_t version = header.Version;
  if (version > kLastOldTableVersion) RaiseCorrupt("table version");
  const bool encrypted = header.Encrypted != 0;
  const uint32_t fieldCount = header.FieldCount;
  const uint32_t oldRecordSize = header.RecordSize;
  const uint32_t nextRecord = header.NextRecordNumber;
  if (fieldCount == 0 || fieldCount > kMaxFieldCount) RaiseCorrupt("field count");
  if (oldRecordSize < kRecordHeaderSize) RaiseCorrupt("record size");
  // Testing for 0 first keeps nextRecord - 1 from wrapping. The number is one past the last
  // record, so 1 means an empty table.
  if (nextRecord < 1 || nextRecord - 1 > kMaxRecordCount) RaiseCorrupt("record count");
  const uint32_t recordCount = nextRecord - 1;
  const uint32_t descriptorSize = version <= 2 ? kOldFieldDescriptorSize : kFieldDescriptorSize;
  // Records follow the descriptors directly: three old descriptors put the first record at 127 + 3
  // x 265 = 922.
  const uint64_t firstRecord = kDataHeaderSize + uint64_t(descriptorSize) * fieldCount;
  // Computed in 64 bits, since record count times record size can exceed 32 bits. Passing this
  // check means the reads below stay inside the file.
  if (source.Size() < firstRecord + uint64_t(recordCount) * oldRecordSize) {
    RaiseCorrupt("file shorter than its records");
  }

  // Descriptors; versions 0 to 3 scrambled their block only over its length
  // modulo 65536.
  std::vector<uint8_t> block(size_t(descriptorSize) * fieldCount);
  source.ReadAt(kDataHeaderSize, block.data(), static_cast<uint32_t>(block.size()));
  if (encrypted) {
    // For example, 86 descriptors of 768 bytes take 66048 bytes, of which version 3 scrambled only
    // the first 512. Unscrambling the rest would garble plain bytes.
    const size_t length = version <= 3 ? block.size() % 65536 : block.size();
    UnscrambleBuffer(block.data(), length, kTableScrambleStart);
  }
  std::vector<TFieldDescriptor> fields(fieldCount);
  std::vector<uint16_t> oldOffsets(fieldCount);
  std::vector<uint8_t> bcdDecimals(fieldCount);
  // Running position in the new record layout; fields are packed one behind the other from the end
  // of the record header.
  uint32_t offset = kRecordHeaderSize;
  {
    TLanguageSettings settings;
    GetLocaleFormatSettings(header.LanguageID, header.SortID, settings);
    // Minimum, maximum and default texts were written in the table's own locale, so its settings
    // must be in force while UpgradeDefaultValueText reads them; the enclosing block limits the
    // swap to this loop.
    platform::TFormatSettingsSwap swap(settings);
    TStepProgress progress(reports_, "Upgrading field definitions for " + name_);
    for (uint32_t i = 0; i < fieldCount; ++i) {
      TFieldDescriptor& field = fields[i];
      // Starts from zeros, so whatever is not copied below, such as the physical size and
      // decimals, holds no leftovers from the old descriptor.
      field = TFieldDescriptor{};
      const uint8_t* at = block.data() + size_t(i) * descriptorSize;
      std::string minText, maxText, defaultText;
      if (version <= 2) {
        TOldFieldDescriptor old;
        std::memcpy(&old, at, sizeof old);
        field.FieldNumber = old.FieldNumber;
        field.Name.Assign(old.Name.View());
        field.Description.Assign(old.Description.View());
        field.FieldType = old.FieldType;
        field.SubType = old.SubType;
        field.DeclaredSize = old.DeclaredSize;
        field.DeclaredDecimals = old.DeclaredDecimals;
        field.Required = old.Required;
        oldOffsets[i] = old.Offset;
        // These decimals say how the old 8-byte BCD value is scaled. Versions 0 to 2 have only the
        // declared number; the later branch uses the physical one.
        bcdDecimals[i] = old.DeclaredDecimals;
        minText = old.MinValue.Str();
        maxText = old.MaxValue.Str();
        defaultText = old.DefaultValue.Str();
      } else {
        TFieldDescriptor old;
        std::memcpy(&old, at, sizeof old);
        field.FieldNumber = old.FieldNumber;
        field.Name.Assign(old.Name.View());
        field.Description.Assign(old.Description.View());
        field.FieldType = old.FieldType;
        field.SubType = old.SubType;
        field.DeclaredSize = old.DeclaredSize;
        field.DeclaredDecimals = old.DeclaredDecimals;
        field.Required = old.Required;
        // Version 3 descriptors have the same size, but their case setting is not taken over; only
        // version 4 supplies one.
        field.CharCase = version == 4 ? old.CharCase : 0;
        oldOffsets[i] = old.Offset;
        bcdDecimals[i] = old.PhysicalDecimals;
        minText = old.MinValue.Str();
        maxText = old.MaxValue.Str();
        defaultText = old.DefaultValue.Str();
      }
      // An auto-increment field has no slot of its own: it reads the record id in the record
      // header, so it takes no space and its old offset is neither checked nor used.
      if (IsAutoIncField(field)) {
        field.Offset = kRecordIdOffset;
      } else {
        const uint32_t oldSize = OldStoredSize(version, field);
        // The offset names the null byte and the value follows it. An 8-byte value at offset 100
        // therefore needs an old record of at least 109 bytes; this bounds the copying done later
        // for each record.
        if (oldOffsets[i] < kRecordHeaderSize || oldOffsets[i] + 1u + oldSize > oldRecordSize) {
          RaiseCorrupt("field offset");
        }
      }
      field.MinValue.Assign(LeftStr(UpgradeDefaultValueText(minText, field.FieldType), 50));
      field.MaxValue.Assign(LeftStr(UpgradeDefaultValueText(maxText, field.FieldType), 50));
      field.DefaultValue.Assign(LeftStr(UpgradeDefaultValueText(defaultText, field.FieldType), 50));
      // Called for their effect on the descriptor, not their result: PhysicalSize has to be set
      // before the next offset is worked out from it.
      FieldPhysicalSize(field);
      FieldPhysicalDecimals(field);
      if (!IsAutoIncField(field)) {
        // The stored offset has 16 bits, so it is capped, while the 32-bit running total keeps
        // growing; a layout that was capped is then caught by the record size check after the
        // loop. A 34-byte BCD at 100 puts the next field at 135.
        field.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, 0xFFFF));
        offset += field.PhysicalSize + 1u;
      }
      progress.Item(i + 1, fieldCount);
    }
    progress.Done();
  }
  if (offset > kMaxRecordSize) RaiseCorrupt("record size");
  const uint32_t newRecordSize = offset;

  // Header.
  const uint32_t blobCount = header.BlobFieldCount;
  if (version <= 3) {
    // Each record, deleted or not, gets one id per BLOB field: 2 BLOB fields and 10 records use
    // ids 1 to 20. The limit check also ensures that the 32-bit ids computed per record cannot
    // overflow.
    const uint64_t lastBlobId = uint64_t(blobCount) * recordCount;
    if (lastBlobId > kMaxCounterId) RaiseCorrupt("BLOB ids");
    header.LastBlobID = static_cast<uint32_t>(lastBlobId);
  }
  header.Version = kDataFileVersion;
  header.RecordSize = static_cast<uint16_t>(newRecordSize);
  header.EngineVersion = kEngineVersion;
  // Both checks see the finished header and descriptors and run before the target is created, so a
  // refused table leaves no file behind.
  if (const char* fault = DataHeaderFault(header)) RaiseCorrupt(fault);
  if (const char* fault = FieldDescriptorFault(header, fields)) RaiseCorrupt(fault);
  const uint32_t blockSize = BlockSize();

  TUpgradeFile copy(target, inMemory_, true);
  copy.Append(&header, kDataHeaderSize);
  {
    std::vector<uint8_t> image(size_t(kFieldDescriptorSize) * fieldCount);
    for (uint32_t i = 0; i < fieldCount; ++i) {
      std::memcpy(image.data() + size_t(i) * kFieldDescriptorSize, &fields[i],
                  kFieldDescriptorSize);
    }
    // Scrambled over its full length, unlike the old block, and after all descriptors are in
    // place, since it is one continuous run.
    if (encrypted) ScrambleBuffer(image.data(), image.size(), kTableScrambleStart);
    copy.Append(image.data(), static_cast<uint32_t>(image.size()));
  }
  ReportLog("Field definitions of " + name_ + " upgraded to latest table version " + kVersionText);

  // Records, in physical order, deleted ones included.
  TStepProgress progress(reports_, "Upgrading records for " + name_);
  std::vector<uint8_t> out;
  // The buffer is emptied once it reaches kIoChunk, so it exceeds that by less than one record and
  // never has to reallocate.
  out.reserve(kIoChunk + newRecordSize);
  std::vector<uint8_t> record(oldRecordSize);
  ReadItems(source, firstRecord, recordCount, oldRecordSize,
            [&](uint64_t index, const uint8_t* at) {
              // The visitor gets read-only bytes, and unscrambling works in place, so each record
              // goes through a scratch copy.
              std::memcpy(record.data(), at, oldRecordSize);
              if (encrypted) UnscrambleBuffer(record.data(), oldRecordSize, kTableScrambleStart);
              const size_t base = out.size();
              // Zero-filled, so bytes that no field writes have a fixed value.
              out.resize(base + newRecordSize, 0);
              uint8_t* to = out.data() + base;
              std::memcpy(to, record.data(), kRecordHeaderSize);
              // Position of the current field among the BLOB fields, from 1, restarted for each
              // record.
              uint32_t blobPlace = 0;
              for (uint32_t i = 0; i < fieldCount; ++i) {
                const TFieldDescriptor& field = fields[i];
                if (IsAutoIncField(field)) continue;
                const uint8_t* from = record.data() + oldOffsets[i];
                uint8_t* into = to + field.Offset;
                switch (field.FieldType) {
                  case eftBlob: {
                    ++blobPlace;
                    into[0] = from[0];
                    StoreLe32(into + 1, OldBlobOffsetToBlock(LoadLe32(from + 1), blockSize));
                    // index counts from 0: with 2 BLOB fields, the second one of the third record
                    // gets 2 x 2 + 2 = 6. Version 4 already stored an id behind the offset, and it
                    // is kept.
                    const uint32_t id = version == 4
                                            ? LoadLe32(from + 5)
                                            : static_cast<uint32_t>(index * blobCount + blobPlace);
                    StoreLe32(into + 5, id);
                    break;
                  }
                  case eftBCD: {
                    into[0] = from[0];
                    int64_t scaled = 0;
                    // Assembles the value from its highest byte at from[8] down to from[1];
                    // shifting as unsigned avoids undefined behaviour for negative amounts.
                    for (int b = 7; b >= 0; --b)
                      scaled = int64_t(uint64_t(scaled) << 8 | from[1 + b]);
                    TBCD bcd{};
                    CurrencyToBCD(bcdDecimals[i], bcd, ScaledCompToCurrency(scaled));
                    std::memcpy(into + 1, &bcd, kBCDSize);
                    break;
                  }
                  default:
                    std::memcpy(into, from, field.PhysicalSize + 1u);
                    break;
                }
              }
              // Every record is scrambled separately from the same start key, matching how it was
              // unscrambled, so any record can be read without the ones before it.
              if (encrypted) ScrambleBuffer(to, newRecordSize, kTableScrambleStart);
              if (out.size() >= kIoChunk) {
                copy.Append(out.data(), static_cast<uint32_t>(out.size()));
                out.clear();
              }
              progress.Item(index + 1, recordCount);
            });
  // Writes the records still buffered; for an empty table the append does nothing.
  copy.Append(out.data(), static_cast<uint32_t>(out.size()));
  copy.Flush();
  progress.Done();
  ReportLog(std::to_string(recordCount) + " records of " + name_ +
            " upgraded to latest table version " + kVersionText);
}

// ---------------------------------------------------------------------------
// Index file
// ---------------------------------------------------------------------------

void TTableUpgrade::ConvertIndexFile(const std::string& target) {
  const bool encrypted = header_.Encrypted != 0;
  // Has to come before the open below: the helper opens the same file exclusively and closes it
  // again.
  const uint8_t version = ReadVersionByte(".IDX");
  TUpgradeFile source(path_ + ".IDX", inMemory_, false);
  if (version > kLastOldTableVersion) RaiseCorrupt("index file version");
  TIndexFileHeader converted{};
  std::vector<std::vector<uint8_t>> carried;  // full-text parameter pages, in chain order

  if (version <= 2) {
    std::vector<uint8_t> old(kOldIndexHeaderSize);
    source.ReadAt(0, old.data(), kOldIndexHeaderSize);
    if (encrypted) UnscrambleBuffer(old.data(), old.size(), kTableScrambleStart);
    const uint8_t count = old[kOldIndexCountOffset];
    // Also bounds the slot reads: with at most 30 secondary indexes the last of 31 slots ends at
    // 14 + 31 x 76 = 2370, inside the 2560-byte header.
    if (count > kMaxSecondaryIndexes) RaiseCorrupt("secondary index count");
    converted.ChangeCount = LoadLe32(old.data());
    converted.IndexCount = count;
    TStepProgress progress(reports_, "Upgrading index definitions for " + name_);
    // Runs to count inclusive, because slot 0 comes in addition to the secondary indexes; progress
    // leaves slot 0 out.
    for (uint32_t i = 0; i <= count; ++i) {
      TOldIndexDescriptor from;
      std::memcpy(&from, old.data() + kOldIndexSlotsOffset + i * kOldIndexDescriptorSize,
                  sizeof from);
      TIndexDescriptor& to = converted.Slots[i];
      to.Name.Assign(from.Name.View());
      to.KeySize = from.KeySize;
      to.Descending = from.Descending;
      // The old format had one direction for the whole index, while the new one keeps a flag per
      // field, so a descending index sets them all.
      if (from.Descending != 0)
        std::fill(std::begin(to.FieldDescending), std::end(to.FieldDescending), 1);
      to.CaseInsensitive = from.CaseInsensitive;
      to.Unique = from.Unique;
      // Capped at the length of the field number array, so a larger stored count cannot lead
      // readers past its end.
      to.FieldCount = std::min<uint8_t>(from.FieldCount, kMaxIndexFields);
      for (size_t k = 0; k < kMaxIndexFields; ++k) to.FieldNumbers[k] = from.FieldNumbers[k];
      // The old root and free pages are not carried over: both stay 0.
      if (i > 0) progress.Item(i, count);
    }
    progress.Done();
    ReportLog("Index definitions of " + name_ + " upgraded to latest table version " +
              kVersionText);
  } else {
    // Versions 3 and 4 already use today's header layout, so the page is read straight into the
    // result and only adjusted.
    source.ReadAt(0, &converted, kIndexPageSize);
    if (encrypted) UnscrambleBuffer(&converted, kIndexPageSize, kTableScrambleStart);
    if (converted.IndexCount > kMaxSecondaryIndexes) RaiseCorrupt("secondary index count");
    // The full-text parameters: slot 32's chain of data pages, followed while
    // every page lies inside the file, is a data page and is met once.
    const uint64_t pageCount = source.Size() / kIndexPageSize;
    std::unordered_set<uint32_t> seen;
    uint32_t next = converted.Slots[kTextIndexSlot].DataRootPage;
    bool sound = true;
    while (next != 0) {
      // Page 0 is the header, so valid pages run from 1 to pageCount - 1. A failed insert means
      // the page was met before; without this test a looping chain would never end.
      if (next >= pageCount || !seen.insert(next).second) {
        sound = false;
        break;
      }
      std::vector<uint8_t> page(kIndexPageSize);
      source.ReadAt(uint64_t(next) * kIndexPageSize, page.data(), kIndexPageSize);
      if (encrypted) UnscrambleBuffer(page.data(), kIndexPageSize, kTableScrambleStart);
      if (page[0] != ptData) {
        sound = false;
        break;
      }
      // The link is taken while the page is still owned here; the move below empties the vector.
      next = LoadLe32(page.data() + 7);
      carried.push_back(std::move(page));
    }
    // All or nothing: a partly followed chain would pass on incomplete parameters.
    if (!sound) carried.clear();
    // Clears every slot, since the pages these numbers referred to are not copied and the numbers
    // would point at nothing in the new file.
    for (TIndexDescriptor& slot : converted.Slots) {
      slot.RootPage = 0;
      slot.FreePageHead = 0;
      slot.DataRootPage = 0;
    }
    // The carried pages follow the header directly, so the chain now begins at page 1.
    if (!carried.empty()) converted.Slots[kTextIndexSlot].DataRootPage = 1;
    ReportLog("Index header of " + name_ + " upgraded to latest table version " + kVersionText);
  }
  converted.Version = kIndexFileVersion;
  // Three carried pages occupy 1 to 3, making 4 the next page to hand out; with none it is 1.
  converted.NextPage = static_cast<uint32_t>(carried.size() + 1);
  converted.HeaderChanged = 0;

  TUpgradeFile copy(target, inMemory_, true);
  std::vector<uint8_t> image(kIndexPageSize);
  std::memcpy(image.data(), &converted, kIndexPageSize);
  if (encrypted) ScrambleBuffer(image.data(), kIndexPageSize, kTableScrambleStart);
  copy.Append(image.data(), kIndexPageSize);
  for (size_t p = 0; p < carried.size(); ++p) {
    std::vector<uint8_t>& page = carried[p];
    // Entry p becomes page p + 1, so its neighbours are p and p + 2. Three pages get the prior
    // links 0, 1, 2 and the next links 2, 3, 0. The links must be set before the page is
    // scrambled.
    StoreLe32(page.data() + 3, static_cast<uint32_t>(p));  // prior: 0 for the first
    StoreLe32(page.data() + 7, p + 1 < carried.size() ? static_cast<uint32_t>(p + 2) : 0);
    if (encrypted) ScrambleBuffer(page.data(), kIndexPageSize, kTableScrambleStart);
    copy.Append(page.data(), kIndexPageSize);
  }
  copy.Flush();
}

// ---------------------------------------------------------------------------
// BLOB file
// ---------------------------------------------------------------------------

void TTableUpgrade::ConvertBlobFile(const std::string& target) {
  const bool encrypted = header_.Encrypted != 0;
  const uint32_t blockSize = BlockSize();
  if (blockSize < kMinBlockSize) RaiseCorrupt("BLOB block size");
  TUpgradeFile source(path_ + ".BLB", inMemory_, false);
  TBlobHeader header{};
  source.ReadAt(0, &header, kBlobHeaderSize);
  if (encrypted) UnscrambleBuffer(&header, kBlobHeaderSize, kTableScrambleStart);
  if (header.Version > kLastOldTableVersion) RaiseCorrupt("BLOB file version");
  // The next block's offset must be a block boundary with every block before
  // it inside the file; the free chain head a block boundary below it.
  const uint32_t nextOffset = header.NextBlockNumber;
  // An offset of 0 counts as a file without blocks. With 512-byte blocks, 2048 gives next block 4
  // and so 3 existing blocks.
  const uint32_t next = nextOffset == 0 ? 1 : OldBlobOffsetToBlock(nextOffset, blockSize);
  if (next == kMaxCounterId) RaiseCorrupt("BLOB next block");
  const uint32_t blockCount = next - 1;
  if (blockCount > 0 && !BlockFitsLimits(blockSize, blockCount)) RaiseCorrupt("BLOB block count");
  if (source.Size() < kBlobHeaderSize + uint64_t(blockCount) * blockSize) {
    RaiseCorrupt("BLOB file shorter than its blocks");
  }
  // A misaligned offset comes back as kMaxCounterId, which is above any block count here, so this
  // one comparison refuses both it and a head past the last block.
  const uint32_t firstFree = OldBlobOffsetToBlock(header.FirstFreeBlock, blockSize);
  if (firstFree > blockCount) RaiseCorrupt("BLOB free chain");
  header.Version = kBlobFileVersion;
  header.FirstFreeBlock = firstFree;
  header.NextBlockNumber = next;
  header.HeaderChanged = 0;
  ReportLog("BLOB header of " + name_ + " upgraded to latest table version " + kVersionText);

  TUpgradeFile copy(target, inMemory_, true);
  {
    // Scrambling works in place, so a copy is scrambled and header stays readable.
    TBlobHeader image = header;
    if (encrypted) ScrambleBuffer(&image, kBlobHeaderSize, kTableScrambleStart);
    copy.Append(&image, kBlobHeaderSize);
  }
  TStepProgress progress(reports_, "Upgrading BLOB blocks for " + name_);
  std::vector<uint8_t> out;
  out.reserve(kIoChunk + blockSize);
  ReadItems(source, kBlobHeaderSize, blockCount, blockSize, [&](uint64_t index, const uint8_t* at) {
    const size_t base = out.size();
    out.insert(out.end(), at, at + blockSize);
    uint8_t* block = out.data() + base;
    if (encrypted) {
      // The block header and its payload are two separate scramble runs, each from the start key;
      // they have to be scrambled again with the same split.
      UnscrambleBuffer(block, kBlockHeaderSize, kTableScrambleStart);
      UnscrambleBuffer(block + kBlockHeaderSize, blockSize - kBlockHeaderSize, kTableScrambleStart);
    }
    // The two links at +0 and +4 are the only bytes of a block that change; the payload is carried
    // over as it was.
    StoreLe32(block + 0, OldBlobOffsetToBlock(LoadLe32(block + 0), blockSize));
    StoreLe32(block + 4, OldBlobOffsetToBlock(LoadLe32(block + 4), blockSize));
    if (encrypted) {
      ScrambleBuffer(block, kBlockHeaderSize, kTableScrambleStart);
      ScrambleBuffer(block + kBlockHeaderSize, blockSize - kBlockHeaderSize, kTableScrambleStart);
    }
    if (out.size() >= kIoChunk) {
      copy.Append(out.data(), static_cast<uint32_t>(out.size()));
      out.clear();
    }
    progress.Item(index + 1, blockCount);
  });
  // The remaining blocks go out before the flush, and completion is reported and logged only once
  // both have succeeded.
  copy.Append(out.data(), static_cast<uint32_t>(out.size()));
  copy.Flush();
  progress.Done();
  ReportLog(std::to_string(blockCount) + " BLOB blocks of " + name_ +
            " upgraded to latest table version " + kVersionText);
}

}  // namespace ordo
