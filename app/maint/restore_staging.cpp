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
  std::vector<TMove> asides, placed;
  bool ok = true;
  for (size_t i = 0; ok && i < items_.size(); ++i) {
    std::string existing = platform::ResolveDiskName(items_[i].Target);
    if (!Exists(existing)) continue;
    std::string aside = folder_ + "old" + std::to_string(i);
    // Refused while another handle holds the target: nothing replaced yet.
    ok = platform::MoveDiskFile(existing, aside);
    if (ok) {
      asides.push_back({existing, aside});
      items_[i].Target = existing;  // the file keeps the spelling it had
    }
  }
  for (size_t i = 0; ok && i < items_.size(); ++i) {
    const TItem& item = items_[i];
    ok = MakeFolders(std::string(platform::FolderOf(item.Target))) &&
         platform::MoveDiskFile(item.Staged, item.Target);
    if (ok) placed.push_back({item.Staged, item.Target});
  }
  if (!ok) {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
      platform::MoveDiskFile(it->To, it->From);
    for (auto it = asides.rbegin(); it != asides.rend(); ++it)
      if (!platform::MoveDiskFile(it->To, it->From)) keepFolder_ = true;
    Discard();
    return false;
  }
  for (const TMove& aside : asides)
    if (!platform::DeleteDiskFile(aside.To)) keepFolder_ = true;
  items_.clear();
  madeFolders_.clear();  // the targets' folders stay
  Discard();
  return true;
}

void TRestoreStaging::Discard() {
  for (const TItem& item : items_) platform::DeleteDiskFile(item.Staged);
  items_.clear();
  if (!folder_.empty() && !keepFolder_) platform::RemoveDiskFolder(folder_);
  folder_.clear();
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
    platform::RemoveDiskFolder(*it);
  madeFolders_.clear();
}

}  // namespace marvolen
