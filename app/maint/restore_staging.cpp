#include "app/maint/restore_staging.h"

#include "app/maint/backup_errors.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/process.h"

namespace marvolen {

namespace {

bool Exists(const std::string& name) {
  return platform::GetDiskFileAttributes(name) != -1;
}

// The files of the staging folder besides the staged ones.
constexpr const char* kLock = "lock";
constexpr const char* kNote = "commit";
constexpr const char* kMark = "placing";

// One move of a commit as its note records it; Aside is "" for a target
// that did not exist.
struct TNoteEntry {
  std::string Staged;
  std::string Target;
  std::string Aside;
};

// Writes the whole file and flushes it; false when any step failed.
bool WriteFlushed(const std::string& path, const std::string& bytes) {
  platform::DiskHandle handle = platform::CreateDiskFile(path);
  if (handle == platform::kInvalidDiskHandle) return false;
  const auto size = static_cast<int32_t>(bytes.size());
  const bool ok = platform::WriteDiskFile(handle, bytes.data(), size) == size &&
                  platform::FlushDiskFile(handle);
  return platform::CloseDiskFile(handle) && ok;
}

void AddField(std::string& note, const std::string& text) {
  note += std::to_string(text.size()) + ":" + text + "\n";
}

// The complete entries of a note (a note cut short by a crash ends at its
// last whole entry).
std::vector<TNoteEntry> ReadNote(const std::string& path) {
  std::vector<TNoteEntry> entries;
  platform::DiskHandle handle = platform::OpenDiskFile(path, platform::fmOpenRead);
  if (handle == platform::kInvalidDiskHandle) return entries;
  std::string bytes;
  char buffer[4096];
  for (int32_t n; (n = platform::ReadDiskFile(handle, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  platform::CloseDiskFile(handle);
  size_t at = 0;
  const auto field = [&](std::string& out) {
    const size_t colon = bytes.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 9) return false;
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return false;
      length = length * 10 + static_cast<size_t>(bytes[i] - '0');
    }
    if (length > bytes.size() - colon - 1 || bytes.size() - colon - 1 - length < 1 ||
        bytes[colon + 1 + length] != '\n')
      return false;
    out = bytes.substr(colon + 1, length);
    at = colon + 2 + length;
    return true;
  };
  for (TNoteEntry entry; field(entry.Staged) && field(entry.Target) && field(entry.Aside);)
    entries.push_back(entry);
  return entries;
}

// Makes the folder and its missing parents.
void MakeFoldersOf(const std::string& file) {
  const std::string folder(platform::FolderOf(file));
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
    if (!Exists(folder.substr(0, at))) platform::CreateDiskFolder(folder.substr(0, at));
  if (!Exists(folder)) platform::CreateDiskFolder(folder);
}

// A killed commit that had moved every target aside: the staged files that
// are still staged go in.
void RollForward(const std::vector<TNoteEntry>& entries) {
  for (const TNoteEntry& e : entries) {
    if (!Exists(e.Staged)) continue;  // already in place
    if (Exists(e.Target)) {
      if (!e.Aside.empty() && !Exists(e.Aside))
        platform::MoveDiskFile(e.Target, e.Aside);
      else
        platform::DeleteDiskFile(e.Target);
    }
    MakeFoldersOf(e.Target);
    platform::MoveDiskFile(e.Staged, e.Target);
  }
}

// A killed commit that had not moved every target aside (or was undoing
// itself): every target goes back to what it was.
void RollBack(const std::vector<TNoteEntry>& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const TNoteEntry& e = *it;
    if (!e.Aside.empty()) {
      if (!Exists(e.Aside)) continue;  // never moved aside
      if (Exists(e.Target)) platform::DeleteDiskFile(e.Target);
      platform::MoveDiskFile(e.Aside, e.Target);
    } else if (!Exists(e.Staged) && Exists(e.Target)) {
      platform::DeleteDiskFile(e.Target);  // a new file that was placed
    }
  }
}

}  // namespace

TRestoreStaging::TRestoreStaging(std::string targetFolder)
    : targetFolder_(std::move(targetFolder)) {}

TRestoreStaging::~TRestoreStaging() {
  Discard();
}

bool TRestoreStaging::MakeFolders(const std::string& folder) {
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    std::string step = folder.substr(0, at);
    int32_t attributes = platform::GetDiskFileAttributes(step);
    if (attributes == -1) {
      if (!platform::CreateDiskFolder(step)) return false;
      madeFolders_.push_back(step);
    } else if ((attributes & platform::faDirectory) == 0) {
      return false;
    }
  }
  return true;
}

std::string TRestoreStaging::Add(const std::string& target) {
  if (folder_.empty()) {
    // Beside the target folder, so the final moves stay on one file system.
    std::string_view targetFolder = targetFolder_;
    while (targetFolder.size() > 1 && targetFolder.back() == '/') targetFolder.remove_suffix(1);
    std::string parent(platform::FolderOf(targetFolder));
    std::string name = "." + std::string(platform::NameOf(targetFolder)) + ".";
    std::string folder = platform::MakeTempFileName(parent, name, ".restore");
    if (!MakeFolders(parent) || !platform::CreateDiskFolder(folder))
      throw EBackupError(kBackupErrorReadFile);
    folder_ = folder + "/";
    // Held while this restore lives: Recover leaves the folder alone.
    lock_ = platform::CreateDiskFile(folder_ + kLock);
    if (lock_ == platform::kInvalidDiskHandle) {
      Discard();
      throw EBackupError(kBackupErrorReadFile);
    }
  }
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (platform::SameFileName(it->Target, target)) {
      platform::DeleteDiskFile(it->Staged);
      items_.erase(it);
      break;
    }
  }
  std::string staged = folder_ + std::to_string(++counter_);
  items_.push_back({staged, target});
  return staged;
}

bool TRestoreStaging::Commit() {
  // The existing targets keep the spelling they have; each goes aside under
  // a name of its own.
  std::vector<std::string> asides(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    std::string existing = platform::ResolveDiskName(items_[i].Target);
    if (!Exists(existing)) continue;
    items_[i].Target = existing;
    asides[i] = folder_ + "old" + std::to_string(i);
  }
  if (!WriteNote(asides)) {
    Discard();
    return false;
  }
  std::vector<TMove> moved, placed;
  bool ok = true;
  for (size_t i = 0; ok && i < items_.size(); ++i) {
    if (asides[i].empty()) continue;
    // Refused while another handle holds the target: nothing replaced yet.
    ok = platform::MoveDiskFile(items_[i].Target, asides[i]);
    if (ok) moved.push_back({items_[i].Target, asides[i]});
  }
  // From the mark on, a killed commit is finished rather than undone.
  if (ok) ok = WriteMark();
  for (size_t i = 0; ok && i < items_.size(); ++i) {
    const TItem& item = items_[i];
    ok = MakeFolders(std::string(platform::FolderOf(item.Target))) &&
         platform::MoveDiskFile(item.Staged, item.Target);
    if (ok) placed.push_back({item.Staged, item.Target});
  }
  if (!ok) {
    // Undone from here on, also by Recover should this process die.
    platform::DeleteHeldDiskFile(folder_ + kMark);
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
      platform::MoveDiskFile(it->To, it->From);
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      if (!platform::MoveDiskFile(it->To, it->From)) keepFolder_ = true;
    Discard();
    return false;
  }
  for (const TMove& aside : moved)
    if (!platform::DeleteDiskFile(aside.To)) keepFolder_ = true;
  committed_ = true;
  items_.clear();
  madeFolders_.clear();  // the targets' folders stay
  Discard();
  return true;
}

bool TRestoreStaging::WriteNote(const std::vector<std::string>& asides) {
  std::string note;
  for (size_t i = 0; i < items_.size(); ++i) {
    AddField(note, items_[i].Staged);
    AddField(note, items_[i].Target);
    AddField(note, asides[i]);
  }
  return WriteFlushed(folder_ + kNote, note);
}

bool TRestoreStaging::WriteMark() {
  return WriteFlushed(folder_ + kMark, {});
}

void TRestoreStaging::Recover(const std::string& targetFolder) {
  std::string_view folder = targetFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  const std::string parent(platform::FolderOf(folder));
  const std::string mask = parent + "." + std::string(platform::NameOf(folder)) + ".*.restore";
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, mask);
  for (const platform::TDiskEntry& entry : entries) {
    if (entry.Kind != platform::TDiskEntryKind::Folder) continue;
    const std::string staging = parent + entry.Name + "/";
    const platform::DiskHandle lock = platform::OpenDiskFile(
        staging + kLock, platform::fmOpenReadWrite | platform::fmShareExclusive);
    // Held: a restore of a living process works there.
    if (lock == platform::kInvalidDiskHandle && Exists(staging + kLock)) continue;
    const std::vector<TNoteEntry> note = ReadNote(staging + kNote);
    if (Exists(staging + kMark))
      RollForward(note);
    else
      RollBack(note);
    // Whatever is left there was never a target's.
    std::vector<platform::TDiskEntry> files;
    platform::GetDiskFolderEntries(files, staging + "*");
    for (const platform::TDiskEntry& file : files)
      if (file.Kind == platform::TDiskEntryKind::File && file.Name != kLock)
        platform::DeleteDiskFile(staging + file.Name);
    if (lock != platform::kInvalidDiskHandle) platform::CloseDiskFile(lock);
    platform::DeleteDiskFile(staging + kLock);
    platform::RemoveDiskFolder(staging);
  }
}

void TRestoreStaging::Discard() {
  for (const TItem& item : items_) platform::DeleteDiskFile(item.Staged);
  items_.clear();
  if (!folder_.empty()) {
    // The bookkeeping files go by name alone (this object holds the lock).
    platform::DeleteHeldDiskFile(folder_ + kMark);
    // A target left aside by a failed commit keeps the note that puts it
    // back; after a complete commit only a replaced file's copy may stay.
    if (committed_ || !keepFolder_) platform::DeleteHeldDiskFile(folder_ + kNote);
    if (!keepFolder_) platform::DeleteHeldDiskFile(folder_ + kLock);
    if (lock_ != platform::kInvalidDiskHandle) platform::CloseDiskFile(lock_);
    lock_ = platform::kInvalidDiskHandle;
    if (!keepFolder_) platform::RemoveDiskFolder(folder_);
  }
  folder_.clear();
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
    platform::RemoveDiskFolder(*it);
  madeFolders_.clear();
}

}  // namespace marvolen
