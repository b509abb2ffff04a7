#include "engine/storage/table_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/files/engine_error.h"
#include "engine/storage/checksum.h"
#include "engine/storage/commit_record.h"
#include "platform/file_names.h"
#include "platform/last_error.h"
#include "platform/os_calls.h"

namespace ordo {

namespace {

constexpr char kValidMagic[8] = {'O', 'R', 'D', 'O', 'J', 'N', 'L', '1'};
constexpr char kInvalidMagic[8] = {'O', 'R', 'D', 'O', 'J', 'N', 'L', '0'};
constexpr uint32_t kFormat = 1;
constexpr int32_t kRecordHead = 16;
// Bytes kept by one read of a table file (a cut may keep much more).
constexpr int64_t kReadPiece = 1 << 20;
// Up to this many writes of one file a batch puts in order by insertion.
constexpr size_t kInsertionSortedWrites = 32;

uint32_t Crc(const void* data, size_t size, uint32_t crc = 0) {
  return Crc32(data, size, crc);
}

void PutU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutI64(uint8_t* p, int64_t value) {
  const auto u = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int64_t GetI64(const uint8_t* p) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
  return static_cast<int64_t>(u);
}

// The one image of a header written invalid: the magic, the format, zeros
// and their CRC.
const std::array<uint8_t, TTableJournal::kHeaderSize>& InvalidHeaderImage() {
  static const std::array<uint8_t, TTableJournal::kHeaderSize> image = [] {
    std::array<uint8_t, TTableJournal::kHeaderSize> bytes{};
    std::memcpy(bytes.data(), kInvalidMagic, 8);
    PutU32(bytes.data() + 8, kFormat);
    PutU32(bytes.data() + 60, Crc(bytes.data(), 60));
    return bytes;
  }();
  return image;
}

// A whole header written invalid: nothing to undo. Every lock looks, so the
// image this engine writes is known by its bytes; any other is checked.
bool WholeInvalidHeader(const uint8_t* image, int32_t got) {
  if (got != TTableJournal::kHeaderSize) return false;
  if (std::memcmp(image, InvalidHeaderImage().data(), TTableJournal::kHeaderSize) == 0) return true;
  return GetU32(image + 60) == Crc(image, 60) && GetU32(image + 8) == kFormat &&
         std::memcmp(image, kInvalidMagic, 8) == 0;
}

}  // namespace

TTableJournal::~TTableJournal() {
  Close();
}

void TTableJournal::Attach(std::string path, std::array<TFileHandler*, 3> files,
                           std::string tableName, std::string directory) {
  Close();
  // A journal already there under another letter case is the one looked
  // for from now on; otherwise the name keeps the spelling given.
  path_ = path.empty() ? std::move(path) : platform::ResolveDiskName(path);
  files_ = files;
  tableName_ = std::move(tableName);
  directory_ = std::move(directory);
}

void TTableJournal::Close() noexcept {
  Detach();
  lockedReads_ = false;
  inPhase_ = false;
  startHook_ = nullptr;
  ForgetAllReads();
  ForgetPhase();
  invalidOnDisk_ = false;
  knownAbsent_ = false;
  if (handle_ != platform::kInvalidDiskHandle) {
    platform::CloseDiskFile(handle_);
    handle_ = platform::kInvalidDiskHandle;
  }
  if (folder_ != platform::kInvalidDiskHandle) {
    platform::OsCalls().close(folder_);
    folder_ = platform::kInvalidDiskHandle;
  }
  folderTried_ = false;
}

bool TTableJournal::PresentOnDisk() {
  const size_t slash = path_.rfind('/');
  if (!folderTried_ && slash != std::string::npos) {
    folderTried_ = true;
    const std::string folder = path_.substr(0, std::max<size_t>(slash, 1));
    folder_ = platform::OsCalls().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  struct stat st {};
  int result = 0;
  do {
    result = folder_ != platform::kInvalidDiskHandle
                 ? platform::OsCalls().fstatat(folder_, path_.c_str() + slash + 1, &st, 0)
                 : platform::OsCalls().stat(path_.c_str(), &st);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT) return false;
  return platform::DiskFileExists(path_);
}

void TTableJournal::Raise(uint16_t code) const {
  RaiseEngineError(code, {.Table = tableName_, .Database = directory_});
}

bool TTableJournal::OpenFile(bool create) {
  if (handle_ != platform::kInvalidDiskHandle) return true;
  if (path_.empty()) return false;
  knownAbsent_ = false;
  if (!(create ? platform::DiskFileExists(path_) : PresentOnDisk())) {
    if (!create) {
      knownAbsent_ = true;
      return false;
    }
    // Only the holder of the table's write lock makes the file, so no
    // other process makes it at the same time.
    const platform::DiskHandle made = platform::CreateDiskFile(path_);
    if (made == platform::kInvalidDiskHandle) Raise(ORDO_WRITEERR);
    platform::CloseDiskFile(made);
  }
  handle_ = platform::OpenDiskFile(path_, platform::fmOpenReadWrite | platform::fmShareDenyNone);
  if (handle_ == platform::kInvalidDiskHandle) Raise(create ? ORDO_WRITEERR : ORDO_READERR);
  return true;
}

void TTableJournal::WriteBytes(int64_t offset, const void* data, size_t count) {
  if (platform::WriteDiskFileAt(handle_, offset, data, static_cast<int32_t>(count)) !=
      static_cast<int32_t>(count)) {
    Raise(ORDO_WRITEERR);
  }
}

void TTableJournal::HeaderImage(const THeader& header, uint8_t* image) {
  if (!header.Valid) {
    std::memcpy(image, InvalidHeaderImage().data(), kHeaderSize);
    return;
  }
  std::memset(image, 0, kHeaderSize);
  std::memcpy(image, header.Valid ? kValidMagic : kInvalidMagic, 8);
  PutU32(image + 8, kFormat);
  if (header.Valid) {
    PutU32(image + 12, header.Count);
    PutI64(image + 16, static_cast<int64_t>(header.End));
    for (int i = 0; i < 3; ++i) PutI64(image + 24 + 8 * i, header.Sizes[i]);
    PutU32(image + 48, header.RecordsCrc);
    PutI64(image + 52, static_cast<int64_t>(header.Tie));
  }
  PutU32(image + 60, Crc(image, 60));
}

void TTableJournal::WriteHeader(const THeader& header) {
  uint8_t image[kHeaderSize];
  HeaderImage(header, image);
  // A write that fails may leave the header torn.
  invalidOnDisk_ = false;
  WriteBytes(0, image, kHeaderSize);
  invalidOnDisk_ = !header.Valid;
}

void TTableJournal::FlushIfDurable() {
  if (durable_ && !platform::FlushDiskFile(handle_)) Raise(ORDO_WRITEERR);
}

bool TTableJournal::Load(THeader& header, std::vector<TRecord>& records) {
  records.clear();
  header = THeader();
  const int64_t size = platform::GetDiskFileSize(handle_);
  if (size < 0) Raise(ORDO_READERR);
  if (size == 0) return true;
  uint8_t image[kHeaderSize] = {};
  const int32_t got = platform::ReadDiskFileAt(handle_, 0, image, kHeaderSize);
  if (got < 0) Raise(ORDO_READERR);
  if (got < kHeaderSize) return false;
  if (GetU32(image + 60) != Crc(image, 60) || GetU32(image + 8) != kFormat) return false;
  if (std::memcmp(image, kInvalidMagic, 8) == 0) return true;
  if (std::memcmp(image, kValidMagic, 8) != 0) return false;
  header.Valid = true;
  header.Count = GetU32(image + 12);
  const int64_t end = GetI64(image + 16);
  for (int i = 0; i < 3; ++i) header.Sizes[i] = GetI64(image + 24 + 8 * i);
  header.RecordsCrc = GetU32(image + 48);
  header.Tie = static_cast<uint64_t>(GetI64(image + 52));
  if (end < kHeaderSize || end > size) return false;
  header.End = static_cast<uint64_t>(end);
  for (int64_t s : header.Sizes) {
    if (s < -1) return false;
  }
  std::vector<uint8_t> body(static_cast<size_t>(end - kHeaderSize));
  for (size_t at = 0; at < body.size();) {
    const auto piece = static_cast<int32_t>(std::min<size_t>(body.size() - at, kReadPiece));
    const int32_t n =
        platform::ReadDiskFileAt(handle_, kHeaderSize + int64_t(at), body.data() + at, piece);
    if (n < 0) Raise(ORDO_READERR);
    if (n != piece) return false;
    at += size_t(n);
  }
  if (Crc(body.data(), body.size()) != header.RecordsCrc) return false;
  size_t at = 0;
  for (uint32_t i = 0; i < header.Count; ++i) {
    if (body.size() - at < size_t(kRecordHead)) return false;
    const uint8_t* head = body.data() + at;
    TRecord record;
    record.File = head[0];
    const uint32_t count = GetU32(head + 4);
    record.Offset = GetI64(head + 8);
    at += kRecordHead;
    if (record.File > 2 || head[1] != 0 || head[2] != 0 || head[3] != 0 || count == 0 ||
        body.size() - at < count || record.Offset < 0) {
      return false;
    }
    // A record only ever keeps bytes inside its file's starting size.
    const int64_t start = header.Sizes[record.File];
    if (start < 0 || record.Offset > start || int64_t(count) > start - record.Offset) return false;
    record.Bytes.assign(body.data() + at, body.data() + at + count);
    at += count;
    records.push_back(std::move(record));
  }
  return at == body.size();
}

TTableJournal::TState TTableJournal::Inspect() {
  if (!OpenFile(false)) return TState::None;
  // Nearly always the journal is empty or written invalid: its header alone
  // tells, in one read.
  uint8_t image[kHeaderSize] = {};
  const int32_t got = platform::ReadDiskFileAt(handle_, 0, image, kHeaderSize);
  if (got < 0) Raise(ORDO_READERR);
  if (got == 0) return TState::None;
  if (WholeInvalidHeader(image, got)) return TState::None;
  THeader header;
  std::vector<TRecord> records;
  if (!Load(header, records)) return TState::Damaged;
  return header.Valid ? TState::Valid : TState::None;
}

bool TTableJournal::RollBack(const TRestored& restored) {
  if (inPhase_) return false;
  // What the journal holds is learnt anew under each lock: another process
  // may have written it since.
  invalidOnDisk_ = false;
  if (!OpenFile(false)) return false;
  {
    // Nearly always the header alone tells there is nothing to undo.
    uint8_t image[kHeaderSize] = {};
    const int32_t got = platform::ReadDiskFileAt(handle_, 0, image, kHeaderSize);
    if (got < 0) Raise(ORDO_READERR);
    if (got == 0) return false;
    if (WholeInvalidHeader(image, got)) {
      invalidOnDisk_ = true;
      return false;
    }
  }
  THeader header;
  std::vector<TRecord> records;
  if (!Load(header, records)) Raise(ORDO_FILECORRUPT);
  if (!header.Valid) return false;
  if (header.Tie != 0 && !TCommitRecord::Exists(Folder(), header.Tie, tableName_)) {
    // The commit the phase belonged to went through: nothing to undo.
    WriteHeader(THeader());
    if (!platform::FlushDiskFile(handle_)) Raise(ORDO_WRITEERR);
    return false;
  }
  // The files change under what was read of them.
  ForgetAllReads();
  std::array<int64_t, 3> heads{-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    const bool open = files_[i] != nullptr && files_[i]->IsOpen;
    if (header.Sizes[i] >= 0 && !open) Raise(ORDO_FILECORRUPT);
    uint8_t head[4] = {};
    if (header.Sizes[i] >= 4 && files_[i]->ReadAt(0, head, 4, true) == 4) heads[i] = GetU32(head);
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    files_[it->File]->WriteAt(it->Offset, it->Bytes.data(), static_cast<int32_t>(it->Bytes.size()));
  }
  for (int i = 0; i < 3; ++i) {
    if (header.Sizes[i] < 0) continue;
    TFileHandler& file = *files_[i];
    if (file.GetFileSize() != header.Sizes[i]) file.Truncate(header.Sizes[i]);
  }
  if (restored) restored(heads);
  for (int i = 0; i < 3; ++i) {
    if (header.Sizes[i] >= 0) files_[i]->Flush();
  }
  // The table holds again what it held before the phase; only then is the
  // journal given up, so a failure up to here leaves it to be carried out
  // once more (writing the same bytes again).
  WriteHeader(THeader());
  if (!platform::FlushDiskFile(handle_)) Raise(ORDO_WRITEERR);
  // The commit's record goes with the last of its journals.
  if (header.Tie != 0) TCommitRecord::ReleaseIfDone(Folder(), header.Tie);
  ForgetAllReads();
  return true;
}

bool TTableJournal::HoldsTiedPhase(const std::string& path, uint64_t id) noexcept {
  const platform::DiskHandle handle =
      platform::OpenDiskFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
  if (handle == platform::kInvalidDiskHandle) return platform::GetOSLastError() != ENOENT;
  uint8_t image[kHeaderSize] = {};
  const int32_t got = platform::ReadDiskFileAt(handle, 0, image, kHeaderSize);
  platform::CloseDiskFile(handle);
  if (got < 0) return true;
  // A header cut short or damaged names no commit: only a whole valid
  // header tied to the id keeps the record.
  return got == kHeaderSize && GetU32(image + 60) == Crc(image, 60) &&
         std::memcmp(image, kValidMagic, 8) == 0 && static_cast<uint64_t>(GetI64(image + 52)) == id;
}

std::string TTableJournal::Folder() const {
  const size_t slash = path_.find_last_of('/');
  return slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
}

void TTableJournal::Discard() {
  if (inPhase_ || !OpenFile(false)) return;
  WriteHeader(THeader());
}

void TTableJournal::Begin(bool durable, bool keepReads, bool carry) {
  if (inPhase_ || path_.empty()) return;
  inPhase_ = true;
  durable_ = durable;
  keepReads_ = keepReads;
  phaseReadBytes_ = kKeptReadBytes;
  ++phaseSerial_;
  // What an earlier phase carried serves only a phase that checks it.
  if (!carry) carried_ = false;
  carry_ = carry && !lockedReads_;
  sizesChecked_ = false;
  ForgetPhase();
  AttachHooks();
}

void TTableJournal::End(const std::function<TCounters()>& stamp) {
  if (!inPhase_) return;
  // Bytes carried into this phase and never checked are not carried on.
  if (carried_) ForgetAllReads();
  // Set before the phase ends, so that its end keeps what it knows; any
  // failure of the end drops it again (ForgetAllReads).
  carried_ = carry_ && !lockedReads_;
  End();
  if (!carried_) return;
  carriedStamp_ = stamp();
  TrimCarried();
}

void TTableJournal::CheckCarried(const TCounters& counters) {
  if (!inPhase_ || !carried_) return;
  carried_ = false;
  for (int n = 0; n < 3; ++n) {
    if (counters[n] == carriedStamp_[n]) continue;
    // Another process (or a write of this one no hook saw) changed the
    // file since: nothing known of it from before this phase stays. What
    // this phase read under its lock (the change check's headers) is what
    // the file holds, and saves reading it again for a before-image.
    auto& known = reads_[n];
    for (auto it = known.begin(); it != known.end();) {
      const auto next = std::next(it);
      if (it->second.Phase != phaseSerial_) DropKnown(n, it);
      it = next;
    }
    knownSizes_[n] = -1;
  }
  sizesChecked_ = true;
}

void TTableJournal::ForgetCarried() {
  if (lockedReads_) return;
  ForgetAllReads();
}

void TTableJournal::TrimCarried() {
  if (readBytes_ + writtenBytes_ <= kCarriedBytes && readBytes_ <= kCarriedReadBytes) return;
  // The bytes a phase touched last go last: a shared post rewrites its
  // table's header and the upper pages of its indexes again and again, while
  // the leaves it reads and writes are seldom the next post's. Dropping all
  // but the ended phase's would make each of those pages be read back for
  // its before-image at its next write. What is dropped goes down to
  // kCarriedTrimmedBytes, so that the next phases' reads and writes are kept
  // before the bound is reached again (each trim asks for every entry's age).
  ages_.clear();
  for (const auto& known : reads_) {
    for (const auto& [offset, bytes] : known) {
      if (bytes.Phase != phaseSerial_) ages_.push_back({bytes.Phase, bytes.Bytes.size()});
    }
  }
  std::sort(ages_.begin(), ages_.end());
  size_t total = readBytes_ + writtenBytes_;
  // Entries of phases up to `last` go (all of a phase together).
  uint64_t last = 0;
  for (size_t i = 0; i < ages_.size() && total > kCarriedTrimmedBytes;) {
    last = ages_[i].first;
    for (; i < ages_.size() && ages_[i].first == last; ++i) total -= ages_[i].second;
  }
  // Reads beyond their own share go oldest first too: a phase keeps no read
  // past kKeptReadBytes, and a read not kept is read again for the
  // before-image of its write.
  if (last != 0 || readBytes_ > kCarriedReadBytes) {
    for (int n = 0; n < 3; ++n) {
      auto& known = reads_[n];
      for (auto it = known.begin(); it != known.end();) {
        const auto next = std::next(it);
        if (it->second.Phase <= last) DropKnown(n, it);
        it = next;
      }
    }
  }
  if (readBytes_ > kCarriedReadBytes) {
    for (int n = 0; n < 3; ++n) {
      auto& known = reads_[n];
      for (auto it = known.begin(); it != known.end();) {
        const auto next = std::next(it);
        if (!it->second.Written && it->second.Phase != phaseSerial_) DropKnown(n, it);
        it = next;
      }
    }
  }
  if (readBytes_ + writtenBytes_ <= kCarriedBytes) return;
  for (int n = 0; n < 3; ++n) ForgetReads(n);
}

bool TTableJournal::StartSize(int n) {
  if (phase_.Sizes[n] >= 0 || files_[n] == nullptr || !files_[n]->IsOpen) return false;
  // A phase asks a file's size at the file's first write: a file the phase
  // never writes keeps -1 in the header, and a rollback leaves it alone.
  // True when the size was set now (the header that holds it is written
  // before the file's first write).
  if (!sizesChecked_ || knownSizes_[n] < 0) knownSizes_[n] = files_[n]->GetFileSize();
  phase_.Sizes[n] = knownSizes_[n];
  return true;
}

void TTableJournal::AttachHooks() {
  for (TFileHandler* file : files_) {
    if (file != nullptr && file->IsOpen) file->WriteHook = this;
  }
}

void TTableJournal::ForgetPhase() {
  started_ = false;
  headerWritten_ = false;
  tableWritten_ = false;
  committed_ = false;
  phase_ = THeader();
  for (auto& kept : kept_) kept.clear();
  records_.clear();
  heldSize_ = 0;
  holdRecords_ = true;
  touched_ = {};
  cut_ = {};
  // Reads kept under the lock outlive the phase: each write of the phase
  // dropped those of its file already; so do those a carried phase keeps.
  if (!lockedReads_ && !carried_) ForgetAllReads();
  batching_ = false;
  batchLost_ = false;
  pending_.clear();
  pendingBytes_ = 0;
}

void TTableJournal::Detach() {
  for (TFileHandler* file : files_) {
    if (file != nullptr && file->WriteHook == this) file->WriteHook = nullptr;
  }
}

void TTableJournal::End() {
  if (!inPhase_) return;
  // A batch still open is carried out: the phase ends with its writes. When
  // that fails the phase is over all the same, left to UndoPhase or the
  // next lock.
  if (!pending_.empty()) {
    try {
      CommitBatch();
    } catch (...) {
      ForgetAllReads();
      if (!lockedReads_) Detach();
      inPhase_ = false;
      startHook_ = nullptr;
      throw;
    }
  }
  // While reads are kept under the lock or carried past the phase, the
  // journal stays told of every write (outside a phase they only drop what
  // was known).
  if (!lockedReads_ && !carried_) Detach();
  inPhase_ = false;
  startHook_ = nullptr;
  if (!started_) return;
  try {
    WriteHeader(THeader());
    FlushIfDurable();
    ForgetPhase();
    return;
  } catch (const EOrdoEngineError&) {
    ForgetAllReads();
    // A committed phase stays committed: its record is gone, so the next
    // lock gives the journal up.
    if (committed_) {
      ForgetPhase();
      return;
    }
    // Once the table was written, a journal left valid undoes the phase at
    // the next lock, so the caller reports it failed (and undoes it itself
    // where it can: the records stay in memory for UndoPhase).
    if (tableWritten_) throw;
  }
  ForgetPhase();
  // Nothing of the table was written: the journal is emptied instead.
  invalidOnDisk_ = false;
  if (!platform::SetDiskFileSize(handle_, 0)) Raise(ORDO_WRITEERR);
}

bool TTableJournal::UndoPhase(const TUndone& undone) {
  DropBatch();
  if (!started_) return false;
  // The undo's own writes are not journaled: the records kept already hold
  // what the files go back to.
  Detach();
  // The undo's writes are told to nobody: nothing read before them stays.
  ForgetAllReads();
  const bool reattach = inPhase_ || lockedReads_;
  try {
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) WriteRecordBack(*it);
    for (int i = 0; i < 3; ++i) {
      if (!touched_[i] || phase_.Sizes[i] < 0) continue;
      TFileHandler& file = *files_[i];
      if (file.GetFileSize() != phase_.Sizes[i]) file.Truncate(phase_.Sizes[i]);
    }
    if (undone) undone(touched_);
    if (durable_) {
      for (int i = 0; i < 3; ++i) {
        if (touched_[i]) files_[i]->Flush();
      }
    }
    // The table holds again what it held before the phase; only then is the
    // journal given up.
    WriteHeader(THeader());
    FlushIfDurable();
  } catch (...) {
    ForgetAllReads();
    if (reattach) AttachHooks();
    throw;
  }
  ForgetPhase();
  ForgetAllReads();
  if (reattach) AttachHooks();
  return true;
}

void TTableJournal::Tie(uint64_t id) {
  if (!inPhase_) return;
  phase_.Tie = id;
  // A phase that already wrote says so at once: from here on a kill leaves
  // it to the record's decision.
  if (started_) {
    WriteHeader(phase_);
    FlushIfDurable();
  }
}

int TTableJournal::FileNumber(const TFileHandler& file) const {
  for (int i = 0; i < 3; ++i) {
    if (files_[i] == &file) return i;
  }
  return -1;
}

bool TTableJournal::Covered(int file, int64_t from, int64_t to) const {
  const auto& kept = kept_[file];
  // The last range that starts at or before from.
  const auto next = std::upper_bound(kept.begin(), kept.end(), from,
                                     [](int64_t at, const TKeptRange& r) { return at < r.From; });
  if (next == kept.begin()) return false;
  return to <= std::prev(next)->To;
}

void TTableJournal::NoteKept(int n, int64_t from, int64_t to) {
  auto& kept = kept_[n];
  if (kept.empty() || kept.back().To < from) {
    kept.push_back({from, to});
    return;
  }
  // The first range that ends at or after from: it and those after it that
  // start at or before to are joined into one.
  auto at = std::lower_bound(kept.begin(), kept.end(), from,
                             [](const TKeptRange& r, int64_t value) { return r.To < value; });
  auto end = at;
  while (end != kept.end() && end->From <= to) {
    from = std::min(from, end->From);
    to = std::max(to, end->To);
    ++end;
  }
  if (end == at) {
    kept.insert(at, {from, to});
    return;
  }
  *at = {from, to};
  kept.erase(at + 1, end);
}

void TTableJournal::StartPhase() {
  if (started_) return;
  // Carried bytes nobody checked against the files' counters are not used.
  if (carried_) ForgetAllReads();
  if (startHook_) startHook_();
  // The size to cut back to of each file the phase writes is asked before
  // the file's first byte changes (AskStartSize).
  OpenFile(true);
  phase_.Sizes = {-1, -1, -1};
  phase_.Valid = true;
  phase_.Count = 0;
  phase_.End = kHeaderSize;
  phase_.RecordsCrc = 0;
  // Counted as started before the header is tried: a header write that
  // fails part-way is written invalid again at the end of the phase.
  started_ = true;
  // Over a whole header written invalid, the phase's first records go
  // before its first valid header (AppendRecords), which counts them: a kill
  // in between leaves a journal with nothing to undo and the table not yet
  // written. Over anything else (an empty file: its first bytes would read
  // as a damaged header) the valid header comes first.
  if (invalidOnDisk_) return;
  WriteHeader(phase_);
  FlushIfDurable();
  headerWritten_ = true;
}

template <class TFill>
void TTableJournal::AppendRecord(int n, int64_t from, size_t length, TFill&& fill) {
  ScratchRoom(kRecordHead);
  uint8_t* head = scratch_.data() + scratchSize_;
  std::memset(head, 0, kRecordHead);
  head[0] = static_cast<uint8_t>(n);
  PutU32(head + 4, static_cast<uint32_t>(length));
  PutI64(head + 8, from);
  scratchSize_ += kRecordHead;
  // The bytes go to the journal after everything kept before them for the
  // same header (written out already or still in scratch_).
  const bool hold = holdRecords_ && heldSize_ + length <= kHeldRecordBytes;
  TPhaseRecord record{static_cast<uint8_t>(n), from, static_cast<uint32_t>(length),
                      static_cast<int64_t>(phase_.End + spilled_ + scratchSize_),
                      hold ? static_cast<int64_t>(heldSize_) : -1};
  try {
    for (size_t done = 0; done < length;) {
      const size_t piece = std::min<size_t>(length - done, kReadPiece);
      ScratchRoom(piece);
      uint8_t* bytes = scratch_.data() + scratchSize_;
      fill(done, piece, bytes);
      if (hold) {
        if (held_.size() < heldSize_ + piece)
          held_.resize(std::min(kHeldRecordBytes, std::max(heldSize_ + piece, 2 * held_.size())));
        std::memcpy(held_.data() + heldSize_, bytes, piece);
        heldSize_ += piece;
      }
      scratchSize_ += piece;
      done += piece;
    }
  } catch (...) {
    if (hold) heldSize_ = static_cast<size_t>(record.HeldAt);
    throw;
  }
  NoteKept(n, from, from + static_cast<int64_t>(length));
  records_.push_back(record);
}

namespace {

// A write is compared with the bytes it overwrites in blocks of this many
// bytes (from its first byte); blocks that differ with fewer than
// kJoinedBlocks equal ones between them are kept as one record, whose head
// and bookkeeping would cost more than the equal bytes between them. A
// memo chain saved under a new id changes the header of each of its blocks
// (512 bytes by default) and often little else: seven equal blocks lie
// between two changes, kept as a record each rather than as the whole
// chain.
constexpr size_t kCompareBlock = 64;
constexpr size_t kJoinedBlocks = 4;

// A mask with bit i set for each of the first `blocks` (at most 64) whole
// blocks of a and b that differ.
uint64_t DifferingBlocksPlain(const uint8_t* a, const uint8_t* b, size_t blocks) {
  uint64_t mask = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const size_t at = i * kCompareBlock;
    if (std::memcmp(a + at, b + at, kCompareBlock) != 0) mask |= uint64_t{1} << i;
  }
  return mask;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t DifferingBlocksWide(const uint8_t* a, const uint8_t* b,
                                                              size_t blocks) {
  uint64_t mask = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const auto* x = reinterpret_cast<const __m256i*>(a + i * kCompareBlock);
    const auto* y = reinterpret_cast<const __m256i*>(b + i * kCompareBlock);
    const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(x), _mm256_loadu_si256(y));
    const __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(x + 1), _mm256_loadu_si256(y + 1));
    const auto equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(low, high)));
    mask |= uint64_t{equal != 0xFFFFFFFFu} << i;
  }
  return mask;
}

bool CanCompareWide() {
  static const bool can = __builtin_cpu_supports("avx2");
  return can;
}
#endif

// The mask of the blocks of the first size bytes (at most 64 blocks) of a
// and b that differ; a last block shorter than the others counts as one.
uint64_t DifferingBlocks(const uint8_t* a, const uint8_t* b, size_t size) {
  const size_t whole = size / kCompareBlock;
#if defined(__x86_64__)
  uint64_t mask =
      CanCompareWide() ? DifferingBlocksWide(a, b, whole) : DifferingBlocksPlain(a, b, whole);
#else
  uint64_t mask = DifferingBlocksPlain(a, b, whole);
#endif
  const size_t at = whole * kCompareBlock;
  if (at < size && std::memcmp(a + at, b + at, size - at) != 0) mask |= uint64_t{1} << whole;
  return mask;
}

}  // namespace

const uint8_t* TTableJournal::KnownBytes(int n, int64_t from, size_t count) const {
  const auto& reads = reads_[n];
  const auto next = reads.upper_bound(from);
  if (next == reads.begin()) return nullptr;
  const auto& [offset, known] = *std::prev(next);
  if (offset + static_cast<int64_t>(known.Bytes.size()) < from + static_cast<int64_t>(count))
    return nullptr;
  return known.Bytes.data() + (from - offset);
}

void TTableJournal::KeepRange(int n, TFileHandler& file, int64_t from, int64_t to, bool cutBefore,
                              const uint8_t* incoming) {
  const int64_t start = phase_.Sizes[n];
  to = std::min(to, start);
  if (to <= from || Covered(n, from, to)) return;
  // The bytes the write overwrites, as the file holds them now (a part cut
  // off earlier in the phase is no longer there and was kept by that cut).
  // Without a cut the file is at least as long as at the start.
  const int64_t present = cutBefore ? std::min<int64_t>(to, file.GetFileSize()) : to;
  if (present <= from) return;
  const auto length = static_cast<size_t>(present - from);
  if (incoming == nullptr) {
    AppendRecord(n, from, length, [&](size_t done, size_t piece, uint8_t* target) {
      CopyPresentBytes(n, file, from + static_cast<int64_t>(done), piece, target);
    });
    return;
  }
  // Only what the write changes is kept. A byte it leaves as it was is
  // still the phase's starting byte unless an earlier record of the phase
  // keeps that (a rollback writes the records back the last first, so the
  // earliest wins); a later write of the phase that changes it is compared
  // with the file then, and keeps it.
  // The bytes it overwrites, a group of 64 blocks (a page) at a time: where
  // the reads and writes kept hold a group whole, they are compared there;
  // otherwise they are copied (read) into present_ first, each stretch of
  // such groups at once (a long write over bytes nobody kept is read in
  // one piece, not a page at a time).
  constexpr size_t kGroup = 64 * kCompareBlock;
  const size_t groups = (length + kGroup - 1) / kGroup;
  if (differing_.size() < groups) {
    differing_.resize(groups);
    groupBytes_.resize(groups);
  }
  uint64_t* const bits = differing_.data();
  const uint8_t** const olds = groupBytes_.data();
  const auto knownGroup = [&](size_t g) {
    const size_t at = g * kGroup;
    return KnownBytes(n, from + static_cast<int64_t>(at), std::min(kGroup, length - at));
  };
  const uint8_t* known = knownGroup(0);
  for (size_t g = 0; g < groups;) {
    if (known != nullptr) {
      olds[g] = known;
      ++g;
      known = g < groups ? knownGroup(g) : nullptr;
      continue;
    }
    // Group g and the unknown ones after it.
    size_t last = g + 1;
    while (last < groups && (known = knownGroup(last)) == nullptr) ++last;
    const size_t at = g * kGroup;
    const size_t upTo = std::min(length, last * kGroup);
    if (present_.size() < length) present_.resize(length);
    CopyPresentBytes(n, file, from + static_cast<int64_t>(at), upTo - at, present_.data() + at);
    for (; g < last; ++g) olds[g] = present_.data() + g * kGroup;
  }
  for (size_t g = 0; g < groups; ++g) {
    const size_t at = g * kGroup;
    bits[g] = DifferingBlocks(olds[g], incoming + at, std::min(kGroup, length - at));
  }
  const size_t blocks = (length + kCompareBlock - 1) / kCompareBlock;
  // Whether any range the phase kept already overlaps the write's (a
  // stretch those cover whole needs no record again); the ranges are
  // disjoint, so the last one starting before its end tells.
  const auto& kept = kept_[n];
  const auto after = std::lower_bound(kept.begin(), kept.end(), present,
                                      [](const TKeptRange& r, int64_t at) { return r.From < at; });
  const bool keptWithin = after != kept.begin() && std::prev(after)->To > from;
  const auto keep = [&](size_t runFrom, size_t runTo) {
    const int64_t at = from + static_cast<int64_t>(runFrom);
    const int64_t end = from + static_cast<int64_t>(runTo);
    if (keptWithin && Covered(n, at, end)) return;
    AppendRecord(n, at, runTo - runFrom, [&](size_t done, size_t piece, uint8_t* target) {
      for (size_t x = runFrom + done, stop = x + piece; x < stop;) {
        const size_t g = x / kGroup;
        const size_t upTo = std::min(stop, (g + 1) * kGroup);
        std::memcpy(target, olds[g] + (x - g * kGroup), upTo - x);
        target += upTo - x;
        x = upTo;
      }
    });
  };
  // The first block at or after block i whose bit is set (differing) or
  // clear (the same), or blocks: a word at a time.
  const auto next = [&](size_t i, bool differing) {
    while (i < blocks) {
      const uint64_t word = (differing ? bits[i / 64] : ~bits[i / 64]) >> (i % 64);
      if (word != 0) return std::min(blocks, i + static_cast<size_t>(__builtin_ctzll(word)));
      i = (i / 64 + 1) * 64;
    }
    return blocks;
  };
  for (size_t first = next(0, true); first < blocks;) {
    size_t end = next(first, false);
    size_t resume = next(end, true);
    while (resume < blocks && resume - end < kJoinedBlocks) {
      end = next(resume, false);
      resume = next(end, true);
    }
    keep(first * kCompareBlock, std::min(length, end * kCompareBlock));
    first = resume;
  }
}

void TTableJournal::BeginRecords() {
  scratchSize_ = 0;
  spilled_ = 0;
  spilledCrc_ = phase_.RecordsCrc;
}

void TTableJournal::ScratchRoom(size_t count) {
  if (scratchSize_ > 0 && scratchSize_ + count > kScratchBytes) {
    // What scratch_ holds goes to the journal ahead of the header that will
    // count it: a kill before that header leaves it unknown, and nothing of
    // the table it keeps is overwritten yet.
    WriteBytes(static_cast<int64_t>(phase_.End + spilled_), scratch_.data(), scratchSize_);
    spilledCrc_ = Crc(scratch_.data(), scratchSize_, spilledCrc_);
    spilled_ += scratchSize_;
    scratchSize_ = 0;
  }
  // The buffer only grows: what is put past the bytes it holds is written
  // by the caller, never zeroed first.
  if (scratch_.size() < scratchSize_ + count) scratch_.resize(scratchSize_ + count);
}

void TTableJournal::DropRecordsFrom(size_t count) {
  if (count >= records_.size()) return;
  for (size_t i = count; i < records_.size(); ++i) {
    if (records_[i].HeldAt >= 0) {
      heldSize_ = static_cast<size_t>(records_[i].HeldAt);
      break;
    }
  }
  records_.resize(count);
  // What is kept is what the records left keep.
  for (auto& kept : kept_) kept.clear();
  for (const TPhaseRecord& record : records_) {
    NoteKept(record.File, record.Offset, record.Offset + record.Count);
  }
}

void TTableJournal::WriteRecordBack(const TPhaseRecord& record) {
  TFileHandler& file = *files_[record.File];
  if (record.HeldAt >= 0) {
    file.WriteAt(record.Offset, held_.data() + record.HeldAt, static_cast<int32_t>(record.Count));
    return;
  }
  // The record reached the journal before its table bytes were overwritten:
  // the journal holds it whole.
  std::vector<uint8_t> piece;
  for (int64_t done = 0; done < record.Count;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(record.Count - done, kReadPiece));
    piece.resize(static_cast<size_t>(count));
    if (platform::ReadDiskFileAt(handle_, record.JournalAt + done, piece.data(), count) != count) {
      Raise(ORDO_READERR);
    }
    file.WriteAt(record.Offset + done, piece.data(), count);
    done += count;
  }
}

void TTableJournal::CopyPresentBytes(int n, TFileHandler& file, int64_t from, size_t count,
                                     uint8_t* target) {
  const int64_t end = from + static_cast<int64_t>(count);
  for (int64_t at = from; at < end;) {
    // The kept read that holds the byte at `at`, else where the next one
    // starts (the file is read up to there).
    // Only the last read starting at or before it is looked at: one that
    // starts earlier and reaches further is missed, and the file read.
    const auto& reads = reads_[n];
    const auto next = reads.upper_bound(at);
    if (next != reads.begin()) {
      const auto& [offset, known] = *std::prev(next);
      const std::vector<uint8_t>& bytes = known.Bytes;
      const int64_t readEnd = offset + static_cast<int64_t>(bytes.size());
      if (at < readEnd) {
        const int64_t upTo = std::min(readEnd, end);
        std::memcpy(target + (at - from), bytes.data() + (at - offset),
                    static_cast<size_t>(upTo - at));
        at = upTo;
        continue;
      }
    }
    const int64_t readUpTo = next != reads.end() ? std::min(end, next->first) : end;
    while (at < readUpTo) {
      const auto piece = static_cast<int32_t>(std::min<int64_t>(readUpTo - at, kReadPiece));
      file.ReadAt(at, target + (at - from), piece);
      at += piece;
    }
  }
}

void TTableJournal::AfterRead(TFileHandler& file, int64_t offset, const void* buffer,
                              int32_t count) {
  // Outside a phase only reads under a transaction's lock are kept.
  if (!inPhase_ && !lockedReads_) return;
  const int n = FileNumber(file);
  if (n < 0 || count <= 0) return;
  // In a phase, nothing read of a file after its first write is kept.
  const bool keep = inPhase_ ? (keepReads_ || lockedReads_) && !touched_[n] : lockedReads_;
  if (!keep) return;
  const auto size = static_cast<size_t>(count);
  const size_t bound = inPhase_ ? phaseReadBytes_ : kKeptReadBytes;
  if (size > bound) return;
  // Over the bound nothing more is kept until a write drops what was: a
  // long run of reads (a transaction reading many values) would otherwise
  // copy every byte it reads only to drop it again, while the commit's
  // before-images can come from memory for at most the bound anyway.
  if (readBytesOf_[n] + size > bound) return;
  TKnownBytes& kept = KnownAt(n, offset);
  if (kept.Bytes.size() >= size) {
    if (!carried_ || kept.Phase == phaseSerial_) {
      kept.Phase = phaseSerial_;
      return;
    }
    // Bytes carried from an earlier phase and not checked yet may be stale:
    // when the read got the same bytes, the check decides over the whole
    // entry; else the read replaces it, so that this phase keeps what it
    // read.
    if (std::memcmp(kept.Bytes.data(), buffer, size) == 0) return;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (kept.Written) {
    writtenBytes_ -= kept.Bytes.size();
    kept.Written = false;
  } else {
    readBytes_ -= kept.Bytes.size();
    readBytesOf_[n] -= kept.Bytes.size();
  }
  readBytes_ += size;
  readBytesOf_[n] += size;
  kept.Bytes.assign(bytes, bytes + count);
  kept.Phase = phaseSerial_;
  longestKnown_[n] = std::max(longestKnown_[n], size);
}

void TTableJournal::DropKnown(int n, std::map<int64_t, TKnownBytes>::iterator at) {
  const size_t count = at->second.Bytes.size();
  if (at->second.Written) {
    writtenBytes_ -= count;
  } else {
    readBytes_ -= count;
    readBytesOf_[n] -= count;
  }
  // The node and its buffer serve the next entry (KnownAt): a shared post
  // drops about as many pages as it keeps, each a node and a page-sized
  // buffer to free and allocate again otherwise.
  if (spareKnown_.size() < kSpareKnown && at->second.Bytes.capacity() <= kKnownPiece) {
    spareKnown_.push_back(reads_[n].extract(at));
  } else {
    reads_[n].erase(at);
  }
}

TTableJournal::TKnownBytes& TTableJournal::KnownAt(int n, int64_t offset) {
  auto& reads = reads_[n];
  const auto at = reads.lower_bound(offset);
  if (at != reads.end() && at->first == offset) return at->second;
  if (spareKnown_.empty()) return reads.emplace_hint(at, offset, TKnownBytes{})->second;
  TKnownMap::node_type node = std::move(spareKnown_.back());
  spareKnown_.pop_back();
  node.key() = offset;
  TKnownBytes& known = node.mapped();
  known.Bytes.clear();
  known.Written = false;
  known.Phase = 0;
  return reads.insert(at, std::move(node))->second;
}

void TTableJournal::ForgetReads(int n) {
  while (!reads_[n].empty()) DropKnown(n, reads_[n].begin());
  longestKnown_[n] = 0;
}

void TTableJournal::ForgetRange(int n, int64_t from, int64_t to, int64_t spare) {
  auto& reads = reads_[n];
  if (reads.empty()) return;
  const auto reach = static_cast<int64_t>(longestKnown_[n]);
  auto it = reads.lower_bound(from > reach ? from - reach : 0);
  while (it != reads.end() && it->first < to) {
    const int64_t start = it->first;
    const int64_t end = start + static_cast<int64_t>(it->second.Bytes.size());
    if (end <= from || start == spare) {
      ++it;
      continue;
    }
    // Only the overlapped part goes: the bytes before and after it are
    // still what the file holds (a run of pages written as one keeps its
    // other pages when one of them is written again).
    TKnownBytes& known = it->second;
    const auto count = [&](size_t add, size_t drop) {
      if (known.Written) {
        writtenBytes_ += add;
        writtenBytes_ -= drop;
      } else {
        readBytes_ += add;
        readBytes_ -= drop;
        readBytesOf_[n] += add;
        readBytesOf_[n] -= drop;
      }
    };
    if (end > to && reads.find(to) == reads.end()) {
      TKnownBytes tail;
      tail.Written = known.Written;
      tail.Bytes.assign(known.Bytes.begin() + (to - start), known.Bytes.end());
      count(tail.Bytes.size(), 0);
      reads.emplace_hint(std::next(it), to, std::move(tail));
    }
    if (start < from) {
      count(0, static_cast<size_t>(end - from));
      known.Bytes.resize(static_cast<size_t>(from - start));
      ++it;
    } else {
      const auto next = std::next(it);
      DropKnown(n, it);
      it = next;
    }
  }
}

void TTableJournal::KeepWritten(int n, int64_t offset, const uint8_t* bytes, size_t count) {
  if (count > kKnownPiece && offset % kKnownPiece == 0 && count % kKnownPiece == 0) {
    // A run of whole pieces (index pages written as one) is kept piece by
    // piece: a later write of any one of them replaces it in place, with no
    // copy of the rest of the run.
    for (size_t done = 0; done < count; done += kKnownPiece) {
      KeepWritten(n, offset + static_cast<int64_t>(done), bytes + done, kKnownPiece);
    }
    return;
  }
  const int64_t end = offset + static_cast<int64_t>(count);
  auto& reads = reads_[n];
  // The blob file's blocks stay in its cache as written, and it shows a
  // cached block's stored bytes as read before it changes the block again
  // (TBlobFile::OfferStoredBlock): of that file only the header is kept. A
  // shared post's records of the data file are not carried either: a change
  // of a record offers its stored image under the lock anyway (AfterRead),
  // and each record carried would only make the map longer to search until
  // the bound drops it; the file's header is rewritten by every post.
  const bool keep = (lockedReads_ || carry_) && (n == 1 || offset < phase_.Sizes[n]) &&
                    (n != 2 || end <= static_cast<int64_t>(kKnownPiece)) &&
                    (lockedReads_ || n != 0 || offset == 0);
  const auto same = reads.find(offset);
  if (same != reads.end() && same->second.Bytes.size() == count &&
      (same->second.Written || (keep && writtenBytes_ + count <= kKeptWrittenBytes))) {
    // The same range written again (a page at each commit), or written
    // where its bytes were read (a record offered before its post): the
    // bytes are replaced where they lie, once whatever else overlaps them is
    // dropped.
    ForgetRange(n, offset, end, offset);
    TKnownBytes& known = same->second;
    if (!known.Written) {
      readBytes_ -= count;
      readBytesOf_[n] -= count;
      writtenBytes_ += count;
      known.Written = true;
    }
    std::memcpy(known.Bytes.data(), bytes, count);
    known.Phase = phaseSerial_;
    return;
  }
  ForgetRange(n, offset, end);
  if (!keep) return;
  if (writtenBytes_ + count > kKeptWrittenBytes) return;
  // A carried phase's end keeps no more than kCarriedBytes of what is known
  // (TrimCarried): bytes past that are not copied here only to be dropped
  // there (a post that writes hundreds of pages).
  if (!lockedReads_ && readBytes_ + writtenBytes_ + count > kCarriedBytes) return;
  TKnownBytes& kept = KnownAt(n, offset);
  kept.Written = true;
  kept.Phase = phaseSerial_;
  kept.Bytes.assign(bytes, bytes + count);
  writtenBytes_ += count;
  longestKnown_[n] = std::max(longestKnown_[n], count);
}

void TTableJournal::KeepReadsUnderLock() {
  if (path_.empty()) return;
  // What was read before the lock may have been overwritten since.
  ForgetAllReads();
  lockedReads_ = true;
  AttachHooks();
}

void TTableJournal::StopKeepingReads() {
  if (!lockedReads_) return;
  lockedReads_ = false;
  ForgetAllReads();
  if (!inPhase_) Detach();
}

void TTableJournal::AppendRecords(uint32_t count) {
  if (count == 0) {
    // Nothing to keep, but the sizes to cut back to are on disk before the
    // table is written.
    if (!headerWritten_) {
      WriteHeader(phase_);
      FlushIfDurable();
      headerWritten_ = true;
    }
    return;
  }
  THeader next = phase_;
  next.Count += count;
  next.End += spilled_ + scratchSize_;
  next.RecordsCrc = Crc(scratch_.data(), scratchSize_, spilledCrc_);
  if (phase_.End == kHeaderSize && spilled_ == 0 && kHeaderSize + scratchSize_ <= kOneWriteBytes) {
    // The phase's first records right behind the header that counts them,
    // all inside the journal's first page: one write puts both there. A
    // write inside one page reaches the file whole or not at all when the
    // process is killed, so the journal holds both or neither (its former
    // header: nothing to undo, or this phase's with no records yet), and
    // the table bytes they keep are not overwritten yet.
    if (joined_.size() < kHeaderSize + scratchSize_) joined_.resize(kHeaderSize + scratchSize_);
    HeaderImage(next, joined_.data());
    std::memcpy(joined_.data() + kHeaderSize, scratch_.data(), scratchSize_);
    invalidOnDisk_ = false;
    WriteBytes(0, joined_.data(), kHeaderSize + scratchSize_);
  } else {
    // The records first, then the header that counts them: a kill between
    // the two leaves a journal that does not know them, and the table bytes
    // they keep are not overwritten yet.
    WriteBytes(static_cast<int64_t>(phase_.End + spilled_), scratch_.data(), scratchSize_);
    WriteHeader(next);
  }
  FlushIfDurable();
  phase_ = next;
  headerWritten_ = true;
}

void TTableJournal::BeforeWrite(TFileHandler& file, int64_t offset, int32_t count) {
  const int n = FileNumber(file);
  if (n < 0) return;
  // What is kept of the bytes the write or cut reaches is no longer sure to
  // be what the file holds.
  const auto forget = [&] {
    if (count == 0) {
      ForgetReads(n);
    } else {
      ForgetRange(n, offset, offset + count);
    }
    // Its size is asked again once the write or cut is made.
    knownSizes_[n] = -1;
  };
  if (!inPhase_) {
    // Told only while reads are kept under the lock or carried.
    forget();
    return;
  }
  // A write not taken into the batch comes after the batch's writes.
  if (!pending_.empty()) CommitBatch();
  StartPhase();
  if (StartSize(n)) headerWritten_ = false;
  // From here on the table's bytes may change.
  tableWritten_ = true;
  touched_[n] = true;
  const bool cutBefore = cut_[n];
  if (count == 0) cut_[n] = true;
  const int64_t to = count == 0 ? phase_.Sizes[n] : offset + count;
  const size_t recordsBefore = records_.size();
  BeginRecords();
  try {
    KeepRange(n, file, offset, to, cutBefore);
    // The write follows.
    forget();
    AppendRecords(static_cast<uint32_t>(records_.size() - recordsBefore));
  } catch (...) {
    forget();
    // A record that did not reach the journal keeps nothing: its table
    // write is not made.
    DropRecordsFrom(recordsBefore);
    throw;
  }
}

bool TTableJournal::TakeWrite(TFileHandler& file, int64_t offset, const void* buffer,
                              int32_t count) {
  uint8_t* const place = ReserveWrite(file, offset, count);
  if (place == nullptr) return false;
  std::memcpy(place, buffer, static_cast<size_t>(count));
  return true;
}

uint8_t* TTableJournal::ReserveWrite(TFileHandler& file, int64_t offset, int32_t count) {
  if (!batching_ || !inPhase_ || count <= 0 || count >= kDirectWriteBytes) return nullptr;
  const int n = FileNumber(file);
  if (n < 0) return nullptr;
  if (!pending_.empty() && pendingBytes_ + static_cast<size_t>(count) > kMaxBatchBytes) {
    // The part held so far goes out first (journaled, then written), in
    // the order its writes were asked; the batch goes on after it.
    CommitBatch();
    batching_ = true;
  }
  // The phase starts (its valid header, and the tie of a commit over
  // several tables) before the first write is taken: a failure there leaves
  // the caller's buffers holding every write of the batch.
  StartPhase();
  const auto size = static_cast<size_t>(count);
  if (pendingData_.size() < pendingBytes_ + size) {
    ResizeUnzeroed(pendingData_, pendingBytes_ + size);
  }
  uint8_t* const place = pendingData_.data() + pendingBytes_;
  pending_.push_back(
      {static_cast<uint8_t>(n), offset, pendingBytes_, static_cast<uint32_t>(count)});
  pendingBytes_ += size;
  return place;
}

void TTableJournal::UnreserveWrite() {
  if (pending_.empty()) return;
  pendingBytes_ = pending_.back().At;
  pending_.pop_back();
}

void TTableJournal::BeginBatch() {
  if (!inPhase_) return;
  batching_ = true;
  pending_.clear();
  pendingBytes_ = 0;
}

void TTableJournal::DropBatch() {
  if (!pending_.empty()) batchLost_ = true;
  batching_ = false;
  pending_.clear();
  pendingBytes_ = 0;
}

void TTableJournal::CommitBatch() {
  batching_ = false;
  if (pending_.empty()) return;
  // The batch is written out from writing_; pending_ starts empty again
  // (both keep their buffers).
  writing_.swap(pending_);
  writingData_.swap(pendingData_);
  pending_.clear();
  pendingBytes_ = 0;
  const std::vector<TPending>& batch = writing_;
  const auto bytesOf = [&](const TPending& write) { return writingData_.data() + write.At; };
  // From here a failure loses the batch: its writes exist nowhere else.
  const bool lostBefore = std::exchange(batchLost_, true);
  StartPhase();
  for (const TPending& write : batch) {
    if (StartSize(write.File)) headerWritten_ = false;
  }
  // Every range the batch overwrites is kept, with one write of the
  // journal's records and one of its header.
  const size_t recordsBefore = records_.size();
  BeginRecords();
  try {
    for (const TPending& write : batch) {
      KeepRange(write.File, *files_[write.File], write.Offset, write.Offset + write.Count,
                cut_[write.File], bytesOf(write));
    }
    AppendRecords(static_cast<uint32_t>(records_.size() - recordsBefore));
  } catch (...) {
    DropRecordsFrom(recordsBefore);
    writing_.clear();
    throw;
  }
  // Then the table: each file's writes in order of their offsets, adjacent
  // ones joined into one write. Writes that overlap keep the order they
  // were asked in.
  tableWritten_ = true;
  std::vector<const TPending*>& writes = fileWrites_;
  for (uint8_t n = 0; n < 3; ++n) {
    writes.clear();
    for (const TPending& write : batch) {
      if (write.File == n) writes.push_back(&write);
    }
    if (writes.empty()) continue;
    touched_[n] = true;
    bool sorted = true;
    for (size_t i = 1; i < writes.size() && sorted; ++i) {
      sorted = writes[i - 1]->Offset <= writes[i]->Offset;
    }
    if (!sorted) {
      // Put in order of their offsets, keeping the order asked among equal
      // ones; should two of them overlap, the order asked stands. A post's
      // few writes (a header asked after the records) are ordered in place.
      std::vector<const TPending*>& ordered = orderedWrites_;
      ordered.assign(writes.begin(), writes.end());
      const auto byOffset = [](const TPending* a, const TPending* b) { return a->Offset < b->Offset; };
      if (ordered.size() > kInsertionSortedWrites) {
        std::stable_sort(ordered.begin(), ordered.end(), byOffset);
      } else {
        for (size_t i = 1; i < ordered.size(); ++i) {
          const TPending* const moving = ordered[i];
          size_t at = i;
          for (; at > 0 && byOffset(moving, ordered[at - 1]); --at) ordered[at] = ordered[at - 1];
          ordered[at] = moving;
        }
      }
      bool overlap = false;
      for (size_t i = 1; i < ordered.size(); ++i) {
        const TPending& before = *ordered[i - 1];
        if (ordered[i]->Offset < before.Offset + static_cast<int64_t>(before.Count)) overlap = true;
      }
      if (!overlap) writes.swap(ordered);
    }
    // Joined only where one write ends exactly where the next starts, so
    // the joined write leaves every byte as the writes in that order would.
    TFileHandler& file = *files_[n];
    // Kept above: the journal is not told again.
    TWriteHook* const hook = std::exchange(file.WriteHook, nullptr);
    try {
      for (size_t i = 0; i < writes.size();) {
        size_t end = i + 1;
        int64_t next = writes[i]->Offset + static_cast<int64_t>(writes[i]->Count);
        while (end < writes.size() && writes[end]->Offset == next &&
               next + int64_t(writes[end]->Count) - writes[i]->Offset <= kMaxJoinedBytes) {
          next += static_cast<int64_t>(writes[end]->Count);
          ++end;
        }
        const int64_t from = writes[i]->Offset;
        try {
          bool inPlace = true;
          for (size_t k = i + 1; k < end && inPlace; ++k) {
            inPlace = writes[k]->At == writes[k - 1]->At + writes[k - 1]->Count;
          }
          if (inPlace) {
            // One after another in the batch's buffer as well.
            file.WriteAt(from, bytesOf(*writes[i]), static_cast<int32_t>(next - from));
          } else {
            const auto length = static_cast<size_t>(next - from);
            if (joined_.size() < length) joined_.resize(length);
            for (size_t k = i; k < end; ++k) {
              std::memcpy(joined_.data() + (writes[k]->Offset - from), bytesOf(*writes[k]),
                          writes[k]->Count);
            }
            file.WriteAt(from, joined_.data(), static_cast<int32_t>(length));
          }
        } catch (...) {
          // The bytes there may be the old ones, the new ones or neither.
          ForgetRange(n, from, next);
          knownSizes_[n] = -1;
          throw;
        }
        if (knownSizes_[n] >= 0) knownSizes_[n] = std::max(knownSizes_[n], next);
        for (size_t k = i; k < end; ++k) {
          KeepWritten(n, writes[k]->Offset, bytesOf(*writes[k]), writes[k]->Count);
        }
        i = end;
      }
    } catch (...) {
      file.WriteHook = hook;
      writing_.clear();
      throw;
    }
    file.WriteHook = hook;
  }
  writing_.clear();
  batchLost_ = lostBefore;
}

}  // namespace ordo
