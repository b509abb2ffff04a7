#include "engine/cursor/recovery_note.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/last_error.h"

namespace ordo {

namespace {

// Stored layout: a 16-byte header ("ORDORCV1", format 1, CRC-32 of the
// first 12 bytes), then entries of a 13-byte head (payload length, CRC-32 of
// the kind byte and the payload, kind, CRC-32 of the first 9 head bytes) and
// the payload. Texts in a payload are a u32 length and the bytes; numbers
// are little-endian i64.
//
// Reading: a head cut by the end of the file, or an entry whose payload
// reaches past it or fails its checksum as the last one, is a torn append and
// ends the list; a bad head checksum, a bad payload checksum with entries
// after it, or a payload that does not decode is a damaged note (8961).
constexpr char kMagic[8] = {'O', 'R', 'D', 'O', 'R', 'C', 'V', '1'};
constexpr uint32_t kFormat = 1;
constexpr int64_t kHeaderSize = 16;
constexpr int64_t kEntryHeadSize = 13;
// A note larger than this is not one this engine wrote.
constexpr int64_t kMaxNoteSize = int64_t{256} << 20;
constexpr int32_t kCopyChunk = 1 << 20;

enum TEntryKind : uint8_t {
  kCreated = 1,
  kImage = 2,
  kCopyStarted = 3,
  kCopyDone = 4,
  kRenamed = 5,
  kCommitted = 6,
};

struct TEntry {
  uint8_t Kind = 0;
  std::vector<std::string> Paths;
  int64_t Offset = 0;
  int64_t SizeBefore = 0;
  std::string Bytes;
};

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void PutI64(std::string& out, int64_t value) {
  const auto u = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Crc(const void* data, size_t size, uint32_t crc = 0) {
  return static_cast<uint32_t>(
      crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// Reads the payload of an entry; false when it does not decode.
class TPayloadReader {
 public:
  TPayloadReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Text(std::string& text) {
    if (size_ - pos_ < 4) return false;
    const uint32_t length = GetU32(data_ + pos_);
    pos_ += 4;
    if (size_ - pos_ < length) return false;
    text.assign(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return true;
  }
  bool I64(int64_t& value) {
    if (size_ - pos_ < 8) return false;
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | data_[pos_ + static_cast<size_t>(i)];
    value = static_cast<int64_t>(u);
    pos_ += 8;
    return true;
  }
  bool AtEnd() const { return pos_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

std::string EncodeHeader() {
  std::string header(kMagic, sizeof(kMagic));
  PutU32(header, kFormat);
  PutU32(header, Crc(header.data(), header.size()));
  return header;
}

// The notes this process holds, by upper-cased path, with the holding thread.
std::mutex heldMutex;
std::map<std::string, std::thread::id>& HeldNotes() {
  static auto* held = new std::map<std::string, std::thread::id>;
  return *held;
}
std::string HeldKey(std::string_view path) {
  std::string key = platform::ResolveDiskName(path);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

[[noreturn]] void RaiseFor(uint16_t code, std::string_view folder, std::string_view table) {
  RaiseEngineError(code, {.Table = table, .Database = folder});
}
[[noreturn]] void RaiseOs(std::string_view folder, std::string_view table) {
  RaiseFor(MapOSError(), folder, table);
}

}  // namespace

std::string BareTableName(std::string_view tableName) {
  std::string name(platform::NameOf(TrimBlanks(tableName)));
  if (name.size() >= 4 &&
      platform::SameFileName(std::string_view(name).substr(name.size() - 4), ".DAT")) {
    name.resize(name.size() - 4);
  }
  return name;
}

namespace {

bool Exists(std::string_view path) {
  return platform::DiskFileExists(path);
}

// The extensions of the files a table's operations name: its three files,
// their backups, the staged new files, the upgrade's backups and the
// restructure's undo copies.
constexpr const char* kOwnExts[] = {".DAT", ".IDX", ".BLB", ".DBK", ".IBK", ".BBK", ".DNW",
                                    ".INW", ".BNW", ".DUP", ".IUP", ".BUP", ".DSV", ".BSV"};
bool HasExtension(std::string_view name, std::string_view ext) {
  return name.size() > ext.size() &&
         platform::SameFileName(name.substr(name.size() - ext.size()), ext);
}

// A temporary table's file an operation makes in its work folder: a name of
// digits only (TDataDirectory::MakeTempTableName) and a table file's
// extension.
bool IsTemporaryTableFile(std::string_view file) {
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    if (!HasExtension(file, ext)) continue;
    const std::string_view base = file.substr(0, file.size() - 4);
    return !base.empty() &&
           std::all_of(base.begin(), base.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// Whether a name of a note belongs to the note's table: relative to the
// table's folder, either the table's name with one of its extensions, or a
// temporary table's file directly inside a work folder that lies directly
// inside the table's folder. An absolute path, a ".." or any other name
// does not.
bool IsOwnName(std::string_view name, std::string_view table) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
    return false;
  }
  const size_t slash = name.find('/');
  if (slash == std::string_view::npos) {
    for (const char* ext : kOwnExts) {
      if (name.size() == table.size() + std::strlen(ext) &&
          platform::SameFileName(name, std::string(table) + ext)) {
        return true;
      }
    }
    return false;
  }
  const std::string_view folder = name.substr(0, slash);
  const std::string_view file = name.substr(slash + 1);
  if (folder.empty() || folder == "." || folder == ".." ||
      file.find('/') != std::string_view::npos) {
    return false;
  }
  return IsTemporaryTableFile(file);
}

// The path of a note's name: the table's folder + the name.
std::string InFolder(std::string_view folder, std::string_view name) {
  return std::string(folder) + std::string(name);
}

// Copies source to copy (created anew) and flushes it; false with the OS
// error stored. A partial copy is left for the note's undo.
bool CopyContents(std::string_view source, std::string_view copy) {
  const platform::DiskHandle in =
      platform::OpenDiskFile(source, platform::fmOpenRead | platform::fmShareExclusive);
  if (in == platform::kInvalidDiskHandle) return false;
  bool ok = false;
  const platform::DiskHandle out = platform::CreateDiskFile(copy);
  if (out != platform::kInvalidDiskHandle) {
    std::vector<char> buffer(kCopyChunk);
    int64_t offset = 0;
    for (;;) {
      const int32_t got = platform::ReadDiskFileAt(in, offset, buffer.data(), kCopyChunk);
      if (got < 0) break;
      if (got == 0) {
        ok = platform::FlushDiskFile(out);
        break;
      }
      if (platform::WriteDiskFileAt(out, offset, buffer.data(), got) != got) break;
      offset += got;
    }
    ok = platform::CloseDiskFile(out) && ok;
  }
  platform::CloseDiskFile(in);
  return ok;
}

// Decodes a note's bytes: the entries up to the first torn one. False when
// the header is not a note's or a whole entry does not decode.
bool DecodeNote(const std::string& bytes, std::string_view table, std::vector<TEntry>& entries) {
  entries.clear();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<int64_t>(bytes.size());
  // A note cut inside its header was never flushed whole: its operation had
  // not begun.
  if (size < kHeaderSize) return true;
  if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0 || GetU32(data + 8) != kFormat ||
      GetU32(data + 12) != Crc(data, 12)) {
    return false;
  }
  int64_t pos = kHeaderSize;
  while (size - pos >= kEntryHeadSize) {
    if (GetU32(data + pos + 9) != Crc(data + pos, 9)) return false;
    const uint32_t length = GetU32(data + pos);
    const uint32_t crc = GetU32(data + pos + 4);
    if (size - pos - kEntryHeadSize < int64_t{length}) break;  // torn
    if (Crc(data + pos + 8, 1, Crc(data + pos + kEntryHeadSize, length)) != crc) {
      if (size - pos - kEntryHeadSize == int64_t{length}) break;  // torn last entry
      return false;
    }
    TEntry entry;
    entry.Kind = data[pos + 8];
    TPayloadReader reader(data + pos + kEntryHeadSize, length);
    std::string text;
    bool ok = true;
    switch (entry.Kind) {
      case kCreated:
        ok = reader.Text(text);
        entry.Paths.push_back(text);
        break;
      case kImage:
        ok = reader.Text(text) && reader.I64(entry.Offset) && reader.I64(entry.SizeBefore) &&
             reader.Text(entry.Bytes) && entry.Offset >= 0 && entry.SizeBefore >= 0;
        entry.Paths.push_back(text);
        break;
      case kCopyStarted:
      case kCopyDone:
      case kRenamed: {
        std::string second;
        ok = reader.Text(text) && reader.Text(second);
        entry.Paths = {text, second};
        break;
      }
      case kCommitted: {
        int64_t count = 0;
        ok = reader.I64(count) && count >= 0 && count <= 64;
        for (int64_t i = 0; ok && i < count; ++i) {
          ok = reader.Text(text);
          entry.Paths.push_back(text);
        }
        break;
      }
      default:
        ok = false;
    }
    if (!ok || !reader.AtEnd()) return false;
    for (const std::string& path : entry.Paths) {
      if (!IsOwnName(path, table)) return false;
    }
    entries.push_back(std::move(entry));
    pos += kEntryHeadSize + length;
  }
  return true;
}

struct TNoteConflict {};
bool UndoConflict() {
  throw TNoteConflict{};
}

// Undoes one entry (repeatable) on the files of the note's folder; false
// with the OS error stored.
bool UndoEntry(const TEntry& entry, std::string_view folder) {
  const std::string first = InFolder(folder, entry.Paths[0]);
  const std::string second = entry.Paths.size() > 1 ? InFolder(folder, entry.Paths[1]) : "";
  switch (entry.Kind) {
    case kCreated:
      return !Exists(first) || platform::DeleteDiskFile(first);
    case kImage: {
      if (!Exists(first)) return true;
      const platform::DiskHandle fd =
          platform::OpenDiskFile(first, platform::fmOpenReadWrite | platform::fmShareExclusive);
      if (fd == platform::kInvalidDiskHandle) return false;
      const auto count = static_cast<int32_t>(entry.Bytes.size());
      bool ok = platform::WriteDiskFileAt(fd, entry.Offset, entry.Bytes.data(), count) == count &&
                platform::SetDiskFileSize(fd, entry.SizeBefore) && platform::FlushDiskFile(fd);
      ok = platform::CloseDiskFile(fd) && ok;
      return ok;
    }
    case kCopyStarted:
      return !Exists(second) || platform::DeleteDiskFile(second);
    case kCopyDone:
      // The complete copy goes back in one atomic rename; once it has, the
      // copy is gone and a repeat does nothing.
      return !Exists(second) || platform::ReplaceDiskFile(second, first);
    case kRenamed:
      if (!Exists(second)) return true;
      if (!Exists(first)) return platform::MoveDiskFile(second, first);
      // Both names taken: a later step the note does not list made one of
      // them, so the note does not tell this state.
      return UndoConflict();
    default:
      return true;
  }
}

// Carries out the decoded entries of a note: forward when it ends committed
// (its deletions finished), else every step undone in reverse. Raises on a
// failed undo.
void CarryOut(const std::vector<TEntry>& entries, std::string_view folder, std::string_view table) {
  if (!entries.empty() && entries.back().Kind == kCommitted) {
    for (const std::string& name : entries.back().Paths) {
      const std::string path = InFolder(folder, name);
      if (Exists(path)) platform::DeleteDiskFile(path);
    }
    return;
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    bool undone = false;
    try {
      undone = UndoEntry(*it, folder);
    } catch (const TNoteConflict&) {
      RaiseFor(ORDO_HEADERCORRUPT, folder, table);
    }
    if (!undone) RaiseOs(folder, table);
  }
  if (!platform::FlushDiskFolder(folder.empty() ? "." : folder)) RaiseOs(folder, table);
}

// Reads a held note whole.
bool ReadNote(platform::DiskHandle fd, std::string& bytes) {
  const int64_t size = platform::GetDiskFileSize(fd);
  if (size < 0) return false;
  bytes.assign(static_cast<size_t>(std::min(size, kMaxNoteSize + 1)), '\0');
  int64_t done = 0;
  while (done < static_cast<int64_t>(bytes.size())) {
    const int32_t got =
        platform::ReadDiskFileAt(fd, done, bytes.data() + done,
                                 static_cast<int32_t>(std::min<int64_t>(
                                     kCopyChunk, static_cast<int64_t>(bytes.size()) - done)));
    if (got < 0) return false;
    if (got == 0) break;
    done += got;
  }
  bytes.resize(static_cast<size_t>(done));
  return true;
}

}  // namespace

std::string TRecoveryNote::NotePath(std::string_view folder, std::string_view tableName) {
  return std::string(folder) + BareTableName(tableName) + kRecoveryNoteExt;
}

void TRecoveryNote::CheckTable(std::string_view folder, std::string_view tableName) {
  const std::string table = BareTableName(tableName);
  const std::string path = NotePath(folder, table);
  if (!Exists(path)) return;
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    auto it = HeldNotes().find(HeldKey(path));
    if (it != HeldNotes().end()) {
      if (it->second == std::this_thread::get_id()) return;
      RaiseFor(ORDO_OSEACCES, folder, table);
    }
  }
  const platform::DiskHandle fd =
      platform::OpenDiskFile(path, platform::fmOpenReadWrite | platform::fmShareExclusive);
  if (fd == platform::kInvalidDiskHandle) {
    if (!Exists(path)) return;  // carried out meanwhile by another process
    RaiseOs(folder, table);     // held by a live process: 11013
  }
  try {
    std::string bytes;
    std::vector<TEntry> entries;
    if (!ReadNote(fd, bytes)) RaiseOs(folder, table);
    // A note that is not one, or that names anything but the table's own
    // files, is refused whole and kept: the error names the note.
    if (static_cast<int64_t>(bytes.size()) > kMaxNoteSize || !DecodeNote(bytes, table, entries))
      RaiseFor(ORDO_HEADERCORRUPT, folder, platform::NameOf(path));
    CarryOut(entries, folder, table);
    if (!platform::DeleteHeldDiskFile(path)) RaiseOs(folder, table);
    platform::FlushDiskFolder(folder.empty() ? "." : folder);
  } catch (...) {
    platform::CloseDiskFile(fd);
    throw;
  }
  platform::CloseDiskFile(fd);
}

TRecoveryNote::TRecoveryNote(std::string_view folder, std::string_view tableName)
    : folder_(folder), tableName_(BareTableName(tableName)) {
  CheckTable(folder_, tableName_);
  path_ = NotePath(folder_, tableName_);
  // A note another process made since the check would be held: creating
  // over it is refused as a sharing violation.
  fd_ = platform::CreateDiskFile(path_);
  if (fd_ == platform::kInvalidDiskHandle) {
    // A creation that failed part-way may leave an empty file (one another
    // process holds is refused here and stays).
    const int32_t error = platform::GetOSLastError();
    platform::DeleteDiskFile(path_);
    platform::SetOSLastError(error);
    RaiseOs(folder_, tableName_);
  }
  path_ = platform::ResolveDiskName(path_);
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    HeldNotes()[HeldKey(path_)] = std::this_thread::get_id();
  }
  const std::string header = EncodeHeader();
  const bool ok =
      platform::WriteDiskFileAt(fd_, 0, header.data(), static_cast<int32_t>(header.size())) ==
          static_cast<int32_t>(header.size()) &&
      platform::FlushDiskFile(fd_) && platform::FlushDiskFolder(folder_.empty() ? "." : folder_);
  if (!ok) {
    const int32_t error = platform::GetOSLastError();
    platform::DeleteHeldDiskFile(path_);
    Release();
    platform::SetOSLastError(error);
    RaiseOs(folder_, tableName_);
  }
  end_ = kHeaderSize;
}

TRecoveryNote::~TRecoveryNote() {
  if (!Active()) return;
  try {
    Rollback();
  } catch (...) {
    // The note stays on disk; the next check of the table carries it out.
  }
  Release();
}

std::string TRecoveryNote::TablePath(std::string_view ext) const {
  return folder_ + tableName_ + std::string(ext);
}

void TRecoveryNote::Raise(uint16_t code) const {
  RaiseFor(code, folder_, tableName_);
}

void TRecoveryNote::Release() noexcept {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    HeldNotes().erase(HeldKey(path_));
  }
  platform::CloseDiskFile(fd_);
  fd_ = -1;
}

void TRecoveryNote::Append(uint8_t kind, const std::string& payload) {
  if (!Active()) Raise(ORDO_OSEBADF);
  std::string entry;
  entry.reserve(payload.size() + kEntryHeadSize);
  PutU32(entry, static_cast<uint32_t>(payload.size()));
  PutU32(entry, Crc(&kind, 1, Crc(payload.data(), payload.size())));
  entry.push_back(static_cast<char>(kind));
  PutU32(entry, Crc(entry.data(), entry.size()));
  entry += payload;
  if (end_ + static_cast<int64_t>(entry.size()) > kMaxNoteSize) Raise(ORDO_INTERNALLIMIT);
  int64_t done = 0;
  while (done < static_cast<int64_t>(entry.size())) {
    const auto chunk = static_cast<int32_t>(
        std::min<int64_t>(kCopyChunk, static_cast<int64_t>(entry.size()) - done));
    const int32_t wrote = platform::WriteDiskFileAt(fd_, end_ + done, entry.data() + done, chunk);
    if (wrote <= 0) RaiseOs(folder_, tableName_);
    done += wrote;
  }
  if (!platform::FlushDiskFile(fd_)) RaiseOs(folder_, tableName_);
  end_ += done;
}

std::optional<std::string> TRecoveryNote::OwnName(std::string_view path) const {
  std::string name;
  if (path.size() > folder_.size() && path.substr(0, folder_.size()) == folder_) {
    name = std::string(path.substr(folder_.size()));
  } else {
    // The same file named another way (a resolved or relative folder).
    const std::string resolved = platform::ResolveDiskName(path);
    std::string base = platform::ResolveDiskName(folder_.empty() ? "." : folder_);
    if (!base.empty() && base.back() != '/') base.push_back('/');
    if (resolved.size() <= base.size() || resolved.compare(0, base.size(), base) != 0) {
      return std::nullopt;
    }
    name = resolved.substr(base.size());
  }
  if (!IsOwnName(name, tableName_)) return std::nullopt;
  return name;
}

std::string TRecoveryNote::NameInNote(std::string_view path) const {
  std::optional<std::string> name = OwnName(path);
  if (!name.has_value()) {
    // Only the table's own files are ever named; anything else is a caller's
    // mistake, refused before a step is taken.
    platform::SetOSLastError(EINVAL);
    RaiseOs(folder_, tableName_);
  }
  return *name;
}

void TRecoveryNote::Created(std::string_view path) {
  std::optional<std::string> name = OwnName(path);
  if (!name.has_value()) {
    // A work folder elsewhere (the private directory) is no part of the
    // table: a kill leaves what is made there as a temporary table, and a
    // failure in this process removes it (Rollback).
    outside_.emplace_back(path);
    return;
  }
  std::string payload;
  PutText(payload, *name);
  Append(kCreated, payload);
}

void TRecoveryNote::Image(std::string_view path, int64_t offset, int64_t length) {
  const platform::DiskHandle fd =
      platform::OpenDiskFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
  if (fd == platform::kInvalidDiskHandle) RaiseOs(folder_, tableName_);
  const int64_t size = platform::GetDiskFileSize(fd);
  std::string bytes;
  bool ok = size >= 0;
  if (ok && offset < size) {
    bytes.resize(static_cast<size_t>(std::min(length, size - offset)));
    ok = platform::ReadDiskFileAt(fd, offset, bytes.data(), static_cast<int32_t>(bytes.size())) ==
         static_cast<int32_t>(bytes.size());
  }
  const int32_t error = platform::GetOSLastError();
  platform::CloseDiskFile(fd);
  if (!ok) {
    platform::SetOSLastError(error);
    RaiseOs(folder_, tableName_);
  }
  std::string payload;
  PutText(payload, NameInNote(path));
  PutI64(payload, offset);
  PutI64(payload, size);
  PutText(payload, bytes);
  Append(kImage, payload);
}

void TRecoveryNote::CopyFile(std::string_view source, std::string_view copy) {
  std::string payload;
  PutText(payload, NameInNote(source));
  PutText(payload, NameInNote(copy));
  Append(kCopyStarted, payload);
  if (!CopyContents(source, copy)) RaiseOs(folder_, tableName_);
  Append(kCopyDone, payload);
}

void TRecoveryNote::Rename(std::string_view from, std::string_view to) {
  std::string payload;
  PutText(payload, NameInNote(from));
  PutText(payload, NameInNote(to));
  Append(kRenamed, payload);
  if (!platform::MoveDiskFile(from, to)) RaiseOs(folder_, tableName_);
}

void TRecoveryNote::Commit(const std::vector<std::string>& deleteAfter) {
  std::string payload;
  PutI64(payload, static_cast<int64_t>(deleteAfter.size()));
  for (const std::string& path : deleteAfter) PutText(payload, NameInNote(path));
  Append(kCommitted, payload);
  // Committed: what follows finishes the operation and may fail without
  // changing the outcome (the next check finishes it).
  for (const std::string& path : deleteAfter) {
    if (Exists(path)) platform::DeleteDiskFile(path);
  }
  platform::DeleteHeldDiskFile(path_);
  platform::FlushDiskFolder(folder_.empty() ? "." : folder_);
  Release();
}

void TRecoveryNote::Rollback() {
  if (!Active()) return;
  try {
    // An append that failed may have reached the file: the note is cut back
    // to the last entry known written, so a failed commit entry is not taken
    // for a commit.
    if (!platform::SetDiskFileSize(fd_, end_) || !platform::FlushDiskFile(fd_))
      RaiseOs(folder_, tableName_);
    std::string bytes;
    std::vector<TEntry> entries;
    if (!ReadNote(fd_, bytes)) RaiseOs(folder_, tableName_);
    if (!DecodeNote(bytes, tableName_, entries)) {
      RaiseFor(ORDO_HEADERCORRUPT, folder_, platform::NameOf(path_));
    }
    CarryOut(entries, folder_, tableName_);
    // Files made outside the table's folder are not in the note (it names
    // only the table's own files): this object removes them itself.
    for (auto it = outside_.rbegin(); it != outside_.rend(); ++it) {
      if (Exists(*it) && !platform::DeleteDiskFile(*it)) RaiseOs(folder_, tableName_);
    }
    if (!platform::DeleteHeldDiskFile(path_)) RaiseOs(folder_, tableName_);
    platform::FlushDiskFolder(folder_.empty() ? "." : folder_);
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

}  // namespace ordo
