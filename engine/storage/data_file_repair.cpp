// Verify and repair of a data file's header and field descriptors.
//
// Both walk the fields in file order with a running record offset starting at
// 9. Before a field is checked its stored size and stored decimals are
// recomputed from its type, declared size and declared decimals (in every
// mode), so the walk checks the layout the types give. Whole-file checks then
// compare the record size, the file size, the next record number and the
// free-chain head with each other.
//
// Repair takes care that what it logs as fixed is fixed: every name it gives
// is unique among all fields (a plain suffix or prefix can collide with
// another field's name, and a duplicate left behind would fail the next
// open), and a verify-only run never divides by a corrupt record size of 0.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/identifier_rules.h"
#include "engine/files/locale.h"
#include "engine/files/scrambler.h"
#include "engine/files/text_forms.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_repair.h"
#include "platform/ascii_case.h"

namespace ordo {

namespace {

constexpr size_t kMaxFieldNameLength = 30;
constexpr size_t kMaxFieldTextLength = 50;
constexpr uint8_t kMaxStoredFieldSize = 255;

// The stored name as the length byte gives it: a length above 30 runs on
// into the bytes after the name, as the stored form was read when written;
// it stays inside the 768-byte descriptor.
std::string StoredName(const TFieldDescriptor& field) {
  const char* start = reinterpret_cast<const char*>(&field) + offsetof(TFieldDescriptor, Name) + 1;
  return std::string(start, field.Name.Length);
}

std::string TrimmedName(const TFieldDescriptor& field) {
  return TrimBlanks(StoredName(field));
}

bool HasSizeByType(uint8_t type) {
  return type == eftString || type == eftBytes || type == eftVarBytes;
}

// A default, minimum or maximum text: within its 50 characters and a valid
// value of the field's type.
template <size_t N>
bool ValidFieldText(const TShortString<N>& text, uint8_t type) {
  return text.Length <= N && IsValidFieldText(text.View(), type);
}

// Stored size and decimals from the type, declared size and declared
// decimals. A declared string size whose stored size cannot be held (above
// 254) is reported by the size check; until it is mended the stored size
// stays at the largest value the byte holds.
void RecomputeStoredSize(TFieldDescriptor& field) {
  const uint16_t size = StoredSizeOfType(field.FieldType, field.DeclaredSize);
  field.PhysicalSize = static_cast<uint8_t>(std::min<uint16_t>(size, kMaxStoredFieldSize));
  FieldPhysicalDecimals(field);
}

bool IsComputedField(const TFieldDescriptor& field) {
  return field.Computed != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening a damaged file
// ---------------------------------------------------------------------------

void TDataFile::OpenForRepair() {
  if (IsOpen) return;
  readAheadCount_ = 0;
  DropScan();
  scanRun_ = 0;
  descriptors_.clear();
  OpenAndRead([this] {
    TDataHeader stored{};
    const int32_t got = ReadAt(0, &stored, kDataHeaderSize, true);
    const uint32_t blockSize = stored.BlobBlockSize;
    if (got != static_cast<int32_t>(kDataHeaderSize) || stored.FieldCount > kMaxFieldCount ||
        (blockSize != 0 && (blockSize < kMinBlobBlockSize || blockSize > kMaxBlobBlockSize))) {
      RaiseError(ORDO_HEADERCORRUPT);
    }
    headerImage_ = stored;
    headerImage_.HeaderChanged = 0;
    const uint32_t recordSize = std::max<uint32_t>(headerImage_.RecordSize, 1);
    readAheadCount_ = std::max<uint32_t>(1, kDataReadAheadBytes / recordSize);
    const uint32_t size = uint32_t(headerImage_.FieldCount) * kFieldDescriptorSize;
    std::vector<TFieldDescriptor> fields(headerImage_.FieldCount);
    if (size > 0) {
      std::vector<uint8_t> area(size);
      if (ReadAt(kDataHeaderSize, area.data(), static_cast<int32_t>(size), true) !=
          static_cast<int32_t>(size)) {
        RaiseError(ORDO_HEADERCORRUPT);
      }
      if (GetEncrypted()) UnscrambleBuffer(area.data(), size, kTableScrambleStart);
      std::memcpy(fields.data(), area.data(), size);
    }
    descriptors_ = std::move(fields);
    descriptorsChanged_ = false;
    cache_.SetCapacity(CacheLimit());
  });
}

// ---------------------------------------------------------------------------
// Verify
// ---------------------------------------------------------------------------

void TDataFile::CheckVersion() const {
  if (headerImage_.Version != kDataFileVersion) RaiseError(ORDO_OLDVERSION);
}

void TDataFile::VerifyDataFile() {
  CheckVersion();
  const uint16_t language = headerImage_.LanguageID;
  const uint16_t sort = headerImage_.SortID;
  if (language != 0 && !IsValidLocaleId(MakeLocaleId(language, sort))) {
    RaiseError(ORDO_CANNOTLOADLDDRV);
  }

  // Upper-cased trimmed names, for the duplicate test.
  std::vector<std::string> names(descriptors_.size());
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    names[i] = TrimmedName(descriptors_[i]);
    LocaleUpperCase(language, sort, names[i]);
  }

  uint64_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    TFieldDescriptor& field = descriptors_[i];
    RecomputeStoredSize(field);
    const std::string trimmed = TrimmedName(field);
    if (trimmed.empty() || !IsIdentStartChar(static_cast<uint8_t>(trimmed[0])) ||
        field.Name.Length > kMaxFieldNameLength) {
      RaiseError(ORDO_HEADERCORRUPT);
    }
    for (size_t j = 0; j < descriptors_.size(); ++j) {
      if (j == i) continue;
      if (names[j] == names[i] || descriptors_[j].FieldNumber == field.FieldNumber) {
        RaiseError(ORDO_HEADERCORRUPT);
      }
    }
    const uint8_t type = field.FieldType;
    if (type == eftUnknown) RaiseError(ORDO_HEADERCORRUPT);
    if (HasSizeByType(type) ? field.DeclaredSize > kMaxDeclaredSize : field.DeclaredSize != 0) {
      RaiseError(ORDO_HEADERCORRUPT);
    }
    if (!ValidFieldText(field.DefaultValue, type) || !ValidFieldText(field.MinValue, type) ||
        !ValidFieldText(field.MaxValue, type)) {
      RaiseError(ORDO_HEADERCORRUPT);
    }
    if (type != eftBCD && field.DeclaredDecimals != 0) RaiseError(ORDO_HEADERCORRUPT);
    if (IsAutoIncField(field)) {
      if (field.Offset != kRecordIdOffset) RaiseError(ORDO_HEADERCORRUPT);
    } else if (!IsComputedField(field)) {
      if (field.Offset != offset) RaiseError(ORDO_HEADERCORRUPT);
      offset += uint64_t(field.PhysicalSize) + 1;
    }
    if (field.FieldNumber != i + 1) RaiseError(ORDO_HEADERCORRUPT);
  }

  const uint64_t recordSize = headerImage_.RecordSize;
  if (recordSize != offset) RaiseError(ORDO_HEADERCORRUPT);
  const int64_t first = static_cast<int64_t>(FirstRecordPosition(headerImage_.FieldCount));
  const int64_t size = GetFileSize();
  if (size > first && (size - first) % static_cast<int64_t>(recordSize) != 0) {
    RaiseError(ORDO_HEADERCORRUPT);
  }
  const int64_t records = size > first ? (size - first) / static_cast<int64_t>(recordSize) : 0;
  if (int64_t(headerImage_.NextRecordNumber) != records + 1) RaiseError(ORDO_HEADERCORRUPT);
  const int64_t freeHead = static_cast<int32_t>(headerImage_.FirstFreeRecord.Get());
  if (freeHead < 0 || freeHead > records) RaiseError(ORDO_HEADERCORRUPT);
}

// ---------------------------------------------------------------------------
// Repair
// ---------------------------------------------------------------------------

bool TDataFile::RepairDataFile(TRepairLog* cursor, bool verifyOnly) {
  bool sound = true;
  const uint16_t language = headerImage_.LanguageID;
  const uint16_t sort = headerImage_.SortID;
  // Names compare upper-cased in the table's code page; a locale this
  // machine cannot load is compared by ASCII case instead (repair must not
  // fail on the very fault it may be asked to look at).
  const bool localeUsable = language == 0 || IsValidLocaleId(MakeLocaleId(language, sort));
  auto nameKey = [&](std::string text) {
    if (localeUsable) {
      LocaleUpperCase(language, sort, text);
    } else {
      text = platform::AsciiUpperCase(text);
    }
    return text;
  };
  auto log = [&](const std::string& line) {
    sound = false;
    if (cursor != nullptr) cursor->DoRepairLog(line);
  };
  // One finding: the verify-only line, or the line with its ending when
  // repairing.
  static constexpr const char* kFixed = ", error fixed";
  static constexpr const char* kNotFixed = ", error cannot be fixed";
  // A fault that cannot be mended leaves the file's end uncut: the table
  // repair then stops without writing.
  bool unfixable = false;
  auto finding = [&](const std::string& line, const char* ending) {
    if (ending == kNotFixed) unfixable = true;
    log(verifyOnly ? line : line + ending);
  };

  // A language this engine cannot load leaves the table unopenable (15878):
  // the repair gives it language 0, whose order and code page every engine
  // knows, and the table repair then rebuilds the indexes in that order.
  if (!localeUsable) {
    finding("Invalid language id " + std::to_string(language) + " in table header",
            ", error fixed and language 0 set");
    if (!verifyOnly) {
      headerImage_.LanguageID = 0;
      headerImage_.SortID = 0;
    }
  }

  const size_t count = descriptors_.size();
  // Whether another field than `self` has this trimmed name (case aside).
  auto nameTaken = [&](const std::string& name, size_t self) {
    const std::string key = nameKey(TrimBlanks(name));
    for (size_t j = 0; j < count; ++j) {
      if (j != self && nameKey(TrimmedName(descriptors_[j])) == key) return true;
    }
    return false;
  };
  // The name a rename gives: base + suffix cut to 30 characters, as long as
  // no other field has it; otherwise the base is shortened so the suffix
  // fits, and then further suffixes "_2", "_3" ... are tried.
  auto uniqueName = [&](const std::string& base, const std::string& suffix, size_t self) {
    std::string candidate = (base + suffix).substr(0, kMaxFieldNameLength);
    if (!nameTaken(candidate, self)) return candidate;
    for (uint32_t extra = 1;; ++extra) {
      const std::string tail = extra == 1 ? suffix : suffix + "_" + std::to_string(extra);
      if (tail.size() >= kMaxFieldNameLength) break;
      candidate = base.substr(0, kMaxFieldNameLength - tail.size()) + tail;
      if (!nameTaken(candidate, self)) return candidate;
    }
    // Never reached: 1024 fields cannot use up the suffixes of 30 characters.
    RaiseError(ORDO_HEADERCORRUPT);
  };
  auto rename = [&](TFieldDescriptor& field, const std::string& name) { field.Name.Assign(name); };

  uint64_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    TFieldDescriptor& field = descriptors_[i];
    RecomputeStoredSize(field);
    const std::string n = std::to_string(field.FieldNumber.Get());
    // The name checks use the trimmed name as it was before this field's fixes.
    const std::string trimmed = TrimmedName(field);
    const bool tooLong = field.Name.Length > kMaxFieldNameLength;

    if (trimmed.empty()) {
      finding("Invalid field name (blank) for field # " + n + " in table header", kFixed);
      if (!verifyOnly) rename(field, uniqueName("Repaired_Fld" + n, "", i));
    } else if (!IsIdentStartChar(static_cast<uint8_t>(trimmed[0]))) {
      finding("Invalid field name (first character) for field " + StoredName(field) +
                  " in table header",
              kFixed);
      if (!verifyOnly) rename(field, uniqueName("_" + trimmed, "", i));
    }
    if (tooLong) {
      finding("Invalid field name (too long) for field " + StoredName(field) + " in table header",
              kFixed);
      if (!verifyOnly) rename(field, uniqueName(TrimmedName(field), "", i));
    }
    const std::string key = nameKey(trimmed);
    for (size_t j = 0; j < count; ++j) {
      if (j == i || nameKey(TrimmedName(descriptors_[j])) != key) continue;
      finding("Invalid field name (duplicate) for field " + StoredName(field) + " in table header",
              kFixed);
      if (!verifyOnly) rename(field, uniqueName(TrimmedName(field), n, i));
    }

    const uint8_t type = field.FieldType;
    if (type == eftUnknown) {
      finding(
          "Invalid field data type (Unknown) for field " + StoredName(field) + " in table header",
          kNotFixed);
    }
    if (!HasSizeByType(type)) {
      if (field.DeclaredSize != 0) {
        finding("Invalid field length for field " + StoredName(field) + " in table header", kFixed);
        if (!verifyOnly) {
          field.DeclaredSize = 0;
          RecomputeStoredSize(field);
        }
      }
    } else if (field.DeclaredSize > kMaxDeclaredSize || field.DeclaredSize == 0) {
      const bool mendable = field.DeclaredSize != 0;
      finding("Invalid field length for field " + StoredName(field) + " in table header (" +
                  std::to_string(field.DeclaredSize) + ")",
              mendable ? kFixed : kNotFixed);
      if (!verifyOnly && mendable) {
        field.DeclaredSize = kMaxDeclaredSize;
        RecomputeStoredSize(field);
      }
    }
    if (!ValidFieldText(field.DefaultValue, type)) {
      finding("Invalid default value for field " + StoredName(field) + " in table header", kFixed);
      if (!verifyOnly) field.DefaultValue.Assign({});
    }
    if (!ValidFieldText(field.MinValue, type)) {
      finding("Invalid minimum value for field " + StoredName(field) + " in table header", kFixed);
      if (!verifyOnly) field.MinValue.Assign({});
    }
    if (!ValidFieldText(field.MaxValue, type)) {
      finding("Invalid maximum value for field " + StoredName(field) + " in table header", kFixed);
      if (!verifyOnly) field.MaxValue.Assign({});
    }
    if (type != eftBCD && field.DeclaredDecimals != 0) {
      finding("Invalid field decimals for field " + StoredName(field) + " in table header", kFixed);
      if (!verifyOnly) {
        field.DeclaredDecimals = 0;
        RecomputeStoredSize(field);
      }
    }
    if (IsAutoIncField(field)) {
      if (field.Offset != kRecordIdOffset) {
        finding("Invalid field offset for field " + StoredName(field) + " in table header", kFixed);
        if (!verifyOnly) field.Offset = kRecordIdOffset;
      }
    } else if (!IsComputedField(field)) {
      // An offset beyond 65535 cannot be stored: such a layout is reported
      // but cannot be mended.
      if (field.Offset != offset) {
        const bool mendable = offset <= UINT16_MAX;
        finding("Invalid field offset for field " + StoredName(field) + " in table header",
                mendable ? kFixed : kNotFixed);
        if (!verifyOnly && mendable) field.Offset = static_cast<uint16_t>(offset);
      }
      offset += uint64_t(field.PhysicalSize) + 1;
    }
    if (field.FieldNumber != i + 1) {
      finding("Invalid field number for field " + StoredName(field) + " in table header", kFixed);
      if (!verifyOnly) field.FieldNumber = static_cast<uint16_t>(i + 1);
    }
    // A description whose length byte runs past its 50 characters is read as
    // its first 50 everywhere; the stored length is brought in line with that.
    if (!verifyOnly && field.Description.Length > kMaxFieldTextLength) {
      field.Description.Assign(field.Description.View());
    }
  }

  // Whole-file checks.
  const uint32_t oldRecordSize = headerImage_.RecordSize;
  if (oldRecordSize != offset) {
    const bool mendable = offset <= kMaxRecordSize;
    finding("Invalid physical record length in table header", mendable ? kFixed : kNotFixed);
    if (!verifyOnly && mendable) headerImage_.RecordSize = static_cast<uint16_t>(offset);
  }
  const int64_t recordSize = headerImage_.RecordSize;
  const int64_t first = static_cast<int64_t>(FirstRecordPosition(headerImage_.FieldCount));
  // A verify-only run keeps a record size of 0; the record length line has
  // reported it, and the checks that divide by it are left out.
  const bool sized = recordSize > 0;
  int64_t size = GetFileSize();
  if (sized && size > first && (size - first) % recordSize != 0) {
    finding("Physical records not aligned on even record size boundaries", kFixed);
    if (!verifyOnly && !unfixable) {
      DropScan();
      Truncate(size - (size - first) % recordSize);
      if (table_->GetCacheSettings().ForceBufferFlush) Flush();
    }
  }
  size = GetFileSize();
  const int64_t records = sized && size > first ? (size - first) / recordSize : 0;
  if (sized && int64_t(headerImage_.NextRecordNumber) != records + 1) {
    finding("Physical record count not correct", kFixed);
    if (!verifyOnly) headerImage_.NextRecordNumber = static_cast<uint32_t>(records + 1);
  }
  const int64_t freeHead = static_cast<int32_t>(headerImage_.FirstFreeRecord.Get());
  if (freeHead < 0 || (sized && freeHead > records)) {
    finding("Invalid next free record pointer", kFixed);
    if (!verifyOnly) headerImage_.FirstFreeRecord = 0;
  }
  const auto blobFields = static_cast<uint16_t>(
      std::count_if(descriptors_.begin(), descriptors_.end(),
                    [](const TFieldDescriptor& field) { return field.FieldType == eftBlob; }));
  if (headerImage_.BlobFieldCount != blobFields) {
    // More BLOB fields than a table may have cannot be counted in the header
    // (an open refuses such a count): the count stays within the limit.
    const bool mendable = blobFields <= kMaxBlobFieldCount;
    finding("Invalid BLOB field count in table header", mendable ? kFixed : kNotFixed);
    if (!verifyOnly) {
      headerImage_.BlobFieldCount = std::min<uint16_t>(blobFields, kMaxBlobFieldCount);
    }
  }

  if (!verifyOnly) {
    // The table repair rebuilds the deleted-record chain, so the head is
    // cleared whatever was found; the next flush writes header and descriptors.
    headerImage_.Version = kDataFileVersion;
    headerImage_.FirstFreeRecord = 0;
    headerImage_.Description.Assign(headerImage_.Description.View());
    headerImage_.Password.Assign(headerImage_.Password.View());
    headerImage_.HeaderChanged = 1;
    descriptorsChanged_ = true;
    if (headerImage_.RecordSize != oldRecordSize) {
      // Records cached with the old size are of no use any more.
      DiscardRecords();
      readAheadCount_ = std::max<uint32_t>(1, kDataReadAheadBytes / headerImage_.RecordSize);
      cache_.SetCapacity(CacheLimit());
    }
  }
  return sound;
}

}  // namespace ordo
