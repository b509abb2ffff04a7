#include "engine/storage/commit_record.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "engine/files/engine_error.h"
#include "engine/storage/checksum.h"
#include "engine/storage/table_journal.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/last_error.h"

namespace ordo {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'D', 'O', 'C', 'M', 'T', '1'};
constexpr uint32_t kFormat = 1;
constexpr size_t kHead = 24;
// More than any record of a commit needs (one short name per table).
constexpr int64_t kLargestRecord = 1 << 20;

uint32_t Crc(const uint8_t* data, size_t size) {
  return Crc32(data, size);
}

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The journal names of the record at path; false when it cannot be read
// whole or is not a record of id.
bool ReadRecord(const std::string& path, uint64_t id, std::vector<std::string>& names) {
  const platform::DiskHandle handle =
      platform::OpenDiskFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
  if (handle == platform::kInvalidDiskHandle) return false;
  std::vector<uint8_t> bytes;
  const int64_t size = platform::GetDiskFileSize(handle);
  if (size > 0 && size <= kLargestRecord) {
    bytes.resize(static_cast<size_t>(size));
    if (platform::ReadDiskFileAt(handle, 0, bytes.data(), static_cast<int32_t>(size)) != size) {
      bytes.clear();
    }
  }
  platform::CloseDiskFile(handle);
  if (bytes.size() < kHead + 4 || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
  const size_t body = bytes.size() - 4;
  if (Get(bytes.data() + body, 4) != Crc(bytes.data(), body)) return false;
  if (Get(bytes.data() + 8, 4) != kFormat || Get(bytes.data() + 16, 8) != id) return false;
  const auto count = static_cast<uint32_t>(Get(bytes.data() + 12, 4));
  size_t at = kHead;
  for (uint32_t i = 0; i < count; ++i) {
    if (body - at < 2) return false;
    const auto length = static_cast<size_t>(Get(bytes.data() + at, 2));
    at += 2;
    if (body - at < length) return false;
    names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
  }
  return at == body;
}

uint64_t NewId() {
  // Random, so that an id never names the record of another commit, also
  // one of another process or of a journal long given up.
  std::random_device device;
  uint64_t id = 0;
  while (id == 0) id = uint64_t{device()} << 32 | device();
  return id;
}

}  // namespace

std::string TCommitRecord::PathOf(const std::string& folder, uint64_t id) {
  char name[24] = {};
  std::snprintf(name, sizeof name, "%016llX.CMT", static_cast<unsigned long long>(id));
  return folder + name;
}

bool TCommitRecord::Exists(const std::string& folder, uint64_t id, const std::string& tableName) {
  // Opened rather than looked up, so that only "no such file" says the
  // commit happened.
  const platform::DiskHandle handle =
      platform::OpenDiskFile(PathOf(folder, id), platform::fmOpenRead | platform::fmShareDenyNone);
  if (handle != platform::kInvalidDiskHandle) {
    platform::CloseDiskFile(handle);
    return true;
  }
  if (platform::GetOSLastError() == ENOENT) return false;
  RaiseEngineError(ORDO_READERR, {.Table = tableName});
}

void TCommitRecord::ReleaseIfDone(const std::string& folder, uint64_t id) noexcept {
  const std::string path = PathOf(folder, id);
  std::vector<std::string> names;
  if (!ReadRecord(path, id, names)) return;
  for (const std::string& name : names) {
    if (TTableJournal::HoldsTiedPhase(folder + name, id)) return;
  }
  platform::DeleteDiskFile(path);
}

void TCommitRecord::SweepLeftRecords(const std::string& folder,
                                     const std::vector<std::string>& heldJournals) noexcept {
  std::vector<std::pair<std::string, uint64_t>> found;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // "<16 hex digits>.CMT"
      if (name.size() != 20 || name.compare(16, 4, ".CMT") != 0) continue;
      uint64_t id = 0;
      bool hex = true;
      for (size_t i = 0; i < 16 && hex; ++i) {
        const char c = name[i];
        hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        id = id << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
      }
      if (hex) found.emplace_back(folder + name, id);
    }
  } catch (...) {
    // A folder that cannot be listed keeps its records for another sweep.
    return;
  }
  for (const auto& [path, id] : found) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) == 0 && !error) {
      platform::DeleteDiskFile(path);
      continue;
    }
    std::vector<std::string> names;
    if (!ReadRecord(path, id, names)) continue;
    const bool held = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return std::any_of(heldJournals.begin(), heldJournals.end(),
                         [&](const std::string& h) { return platform::SameFileName(h, name); });
    });
    if (!held) continue;
    const bool live = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return TTableJournal::HoldsTiedPhase(folder + name, id);
    });
    if (!live) platform::DeleteDiskFile(path);
  }
}

TCommitRecord::TCommitRecord(std::string folder, const std::vector<std::string>& journalNames,
                             bool durable, std::string tableName)
    : folder_(std::move(folder)), tableName_(std::move(tableName)) {
  // A sweep by another committer may delete the new file in the moment
  // between its creation and its lock (it is empty then): the record is
  // made again under a new id when it is not there once written.
  for (int attempt = 0; attempt < 4; ++attempt) {
    id_ = NewId();
    std::vector<uint8_t> bytes(kMagic, kMagic + 8);
    Put(bytes, kFormat, 4);
    Put(bytes, journalNames.size(), 4);
    Put(bytes, id_, 8);
    for (const std::string& name : journalNames) {
      Put(bytes, name.size(), 2);
      bytes.insert(bytes.end(), name.begin(), name.end());
    }
    Put(bytes, Crc(bytes.data(), bytes.size()), 4);
    const std::string path = PathOf(folder_, id_);
    const platform::DiskHandle handle = platform::CreateDiskFile(path);
    if (handle == platform::kInvalidDiskHandle) {
      RaiseEngineError(ORDO_WRITEERR, {.Table = tableName_});
    }
    const auto size = static_cast<int32_t>(bytes.size());
    const bool written = platform::WriteDiskFileAt(handle, 0, bytes.data(), size) == size &&
                         (!durable || platform::FlushDiskFile(handle));
    platform::CloseDiskFile(handle);
    if (!written) {
      // No journal is tied to it yet.
      platform::DeleteDiskFile(path);
      RaiseEngineError(ORDO_WRITEERR, {.Table = tableName_});
    }
    if (Exists(folder_, id_, tableName_)) {
      present_ = true;
      return;
    }
  }
  RaiseEngineError(ORDO_WRITEERR, {.Table = tableName_});
}

TCommitRecord::~TCommitRecord() {
  if (present_) ReleaseIfDone(folder_, id_);
}

void TCommitRecord::Commit() {
  if (!platform::DeleteDiskFile(PathOf(folder_, id_))) {
    RaiseEngineError(ORDO_WRITEERR, {.Table = tableName_});
  }
  present_ = false;
}

TCommitTie::TCommitTie(std::string folder, std::vector<TTableJournal*> journals, bool durable)
    : folder_(std::move(folder)), journals_(std::move(journals)), durable_(durable) {
  if (journals_.size() < 2) return;
  for (TTableJournal* journal : journals_) {
    journal->SetStartHook([this, journal] { BeforeStart(*journal); });
  }
}

TCommitTie::~TCommitTie() {
  for (TTableJournal* journal : journals_) journal->SetStartHook(nullptr);
}

void TCommitTie::BeforeStart(TTableJournal& starting) {
  if (record_) return;
  const bool another = std::any_of(journals_.begin(), journals_.end(), [&](TTableJournal* j) {
    return j != &starting && j->PhaseWrote();
  });
  if (!another) return;
  std::vector<std::string> names;
  for (TTableJournal* journal : journals_) {
    names.emplace_back(platform::NameOf(journal->Path()));
  }
  TCommitRecord::SweepLeftRecords(folder_, names);
  record_ = std::make_unique<TCommitRecord>(folder_, names, durable_, starting.TableName());
  // The phase already written says so at once (its header written again);
  // the starting one carries the id from its first header on.
  for (TTableJournal* journal : journals_) journal->Tie(record_->Id());
}

void TCommitTie::Commit() {
  if (!record_) return;
  record_->Commit();
  for (TTableJournal* journal : journals_) journal->MarkCommitted();
}

}  // namespace ordo
