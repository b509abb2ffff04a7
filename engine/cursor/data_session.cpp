/*
 * Keeps the settings, table passwords and open database directories of one session, and works out
 * the folder names they rely on. Several setters store a value and then pass through
 * SettingChanged, which sends the parameters again for a logged-in remote session. Password and
 * directory calls branch on Remote: the remote branch builds a request in a fixed order (connect,
 * code, begin, parameters, finish, send, check), while the local one works on the session's own
 * lists. Directories are handed out by reference count, so an open is paired with a close; Destroy
 * empties the list whatever the counts are.
 */
#include "engine/cursor/data_session.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "engine/cursor/data_directory.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/first_error.h"

namespace ordo {

namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return platform::SameFileName(a, b);
}

bool IsMemoryName(std::string_view databaseName) {
  return SameTextIgnoringCase(TrimBlanks(databaseName), kMemoryDatabaseName);
}

// A folder that is a plain folder of this user that nobody else may enter.
bool IsPrivateFolder(const std::string& path) {
  // lstat looks at a link itself, not its target, so a symbolic link fails the S_ISDIR test below.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  // 077 masks the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string UserTempDirectory() {
  const std::string base = platform::GetTempDirectory();
  const std::string uid = std::to_string(getuid());
  // The parts are joined without a separator, so base has to end in "/": "/tmp/" and user 1000
  // give "/tmp/ordo-1000".
  const std::string path = base + "ordo-" + uid;
  // Only EEXIST needs work here. After any other failure the check below finds no private folder
  // and the code goes on to mkdtemp.
  if (mkdir(path.c_str(), 0700) != 0 && errno == EEXIST) {
    struct stat st {};
    // A folder of ours left with wider rights is narrowed again.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
      chmod(path.c_str(), 0700);
    }
  }
  if (IsPrivateFolder(path)) return path + "/";
  // The name is taken by someone else (or is a link): a fresh private folder.
  std::string pattern = base + "ordo-" + uid + "-XXXXXX";
  // mkdtemp overwrites the X characters in place, so pattern holds the real folder name
  // afterwards. Each call that gets this far makes another folder.
  if (mkdtemp(pattern.data()) != nullptr) return pattern + "/";
  return base;
}

std::string CanonicalDirectoryPath(std::string_view path) {
  std::string trimmed = TrimBlanks(path);
  if (trimmed.empty()) return {};
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string resolved = platform::ResolveDiskName(trimmed);
  // realpath fails when the folder does not exist; the name resolved so far is then kept. On
  // success it returns malloc'd memory, which has to be freed here.
  if (char* real = realpath(resolved.c_str(), nullptr)) {
    resolved = real;
    free(real);
  }
  return AddTrailingBackslash(resolved);
}

TDataSession::TDataSession(bool serverSide) : ServerSide(serverSide) {
  // Taken once, so a later change of the process's current folder does not move the default for
  // directories opened without a path.
  StartDirectory = AddTrailingBackslash(platform::GetCurrentDirectoryName());
  PrivateDir = UserTempDirectory();
}

TDataSession::~TDataSession() {
  try {
    Destroy();
  } catch (...) {
    // Destroy released everything before raising; nothing may leave a destructor.
  }
}

void TDataSession::Destroy() {
  if (destroyed_) return;
  // Set before any work, so that when Raise throws below, the destructor's own call returns at
  // once.
  destroyed_ = true;
  platform::TFirstError first;
  // A remote session only drops its connection (no logout is sent); a local
  // one its passwords.
  if (Remote) {
    Disconnect();
  } else {
    passwords_.clear();
  }
  while (!directories_.empty()) {
    // The directory leaves the list before it is destroyed, so the loop advances even when its
    // Destroy raises. The error is held in first until the list is empty.
    std::unique_ptr<TDataDirectory> directory = std::move(directories_.front());
    directories_.erase(directories_.begin());
    first.Run([&] { directory->Destroy(); });
  }
  first.Raise();
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void TDataSession::SettingChanged() {
  // SendSessionParams takes no values, so a setter must store its field before calling this.
  if (Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetPrivateDir(std::string_view path) {
  const std::string value = TrimBlanks(path).empty() ? std::string() : AddTrailingBackslash(path);
  if (value != PrivateDir) PrivateDir = value;
}

void TDataSession::SetProgressSteps(uint16_t steps) {
  if (steps == ProgressSteps) return;
  ProgressSteps = steps;
  SettingChanged();
}

void TDataSession::SetForceBufferFlush(bool flag) {
  if (flag == ForceBufferFlush) return;
  ForceBufferFlush = flag;
  SettingChanged();
}

void TDataSession::SetStrictChangeDetection(bool flag) {
  if (flag == StrictChangeDetection) return;
  StrictChangeDetection = flag;
  SettingChanged();
}

void TDataSession::SetLockRetryCount(uint8_t count) {
  if (count == LockRetryCount) return;
  LockRetryCount = count;
  SettingChanged();
}

void TDataSession::SetLockWaitTime(uint16_t milliseconds) {
  if (milliseconds == LockWaitTime) return;
  LockWaitTime = milliseconds;
  SettingChanged();
}

void TDataSession::SetLockProtocol(uint8_t protocol) {
  if (protocol == LockProtocol) return;
  LockProtocol = protocol;
  // Servers before 3.04 take no lock protocol.
  if (ServerVersion >= kServerVersion304) SettingChanged();
}

void TDataSession::SetRemote(bool flag) {
  // Remote picks the branch taken by open, close and Destroy, so it may not flip while a
  // connection stands.
  if (Connected || flag == Remote) return;
  Remote = flag;
}

void TDataSession::SetNoCompression(bool flag) {
  if (Connected || flag == NoCompression) return;
  NoCompression = flag;
}

std::string TDataSession::GetPrivateDir() const {
  return PrivateDir.empty() ? UserTempDirectory() : PrivateDir;
}

uint16_t TDataSession::GetProgressPercentStep() const {
  // Whole-number division: 20 steps give 5, 30 give 3, and more than 100 give 0. Zero steps are
  // answered apart to avoid dividing by zero.
  return ProgressSteps == 0 ? 100 : static_cast<uint16_t>(100 / ProgressSteps);
}

// ---------------------------------------------------------------------------
// Passwords
// ---------------------------------------------------------------------------

namespace {

// A session request with one text parameter (or none) and a reply tested
// for an error.
void SendTextRequest(TDataSession& session, uint16_t code, const std::string_view* text) {
  session.EnsureConnected();
  session.SetRequestCode(code);
  session.BeginRequest();
  if (text != nullptr) PutRequestText(session, *text);
  session.FinishRequest();
  session.SendAndReceive();
  session.CheckReplyError();
}

}  // namespace

void TDataSession::AddPassword(std::string_view password) {
  // A remote session's passwords live on the server.
  if (Remote) return SendTextRequest(*this, REQUEST_ADDPASSWORD, &password);
  if (password.empty()) return;
  // Adding, removing and finding cut at the same 255 characters, so a 300-character password is
  // still found by its full text, and two that differ only after character 255 count as one.
  const std::string entry(password.substr(0, kMaxPasswordEntryLength));
  if (FindPassword(entry)) return;
  passwords_.push_back(entry);
}

void TDataSession::RemovePassword(std::string_view password) {
  if (Remote) return SendTextRequest(*this, REQUEST_DELPASSWORD, &password);
  const std::string entry(password.substr(0, kMaxPasswordEntryLength));
  auto it = std::find(passwords_.begin(), passwords_.end(), entry);
  // Erasing one entry is enough because AddPassword keeps duplicates out.
  if (it != passwords_.end()) passwords_.erase(it);
}

void TDataSession::RemoveAllPasswords() {
  if (Remote) return SendTextRequest(*this, REQUEST_DELALLPASSWORDS, nullptr);
  passwords_.clear();
}

bool TDataSession::FindPassword(std::string_view password) const {
  const std::string_view entry = password.substr(0, kMaxPasswordEntryLength);
  return std::find(passwords_.begin(), passwords_.end(), entry) != passwords_.end();
}

// ---------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------

TDataDirectory& TDataSession::OpenDataDirectory(std::string_view databaseName,
                                                std::string_view directoryPath, bool localOnly) {
  if (Remote) {
    if (!localOnly) EnsureConnected();
    // Remote directories are shared by their database name.
    const std::string name = TrimBlanks(databaseName);
    for (auto& directory : directories_) {
      if (SameTextIgnoringCase(TrimBlanks(directory->GetDatabaseName()), name)) {
        directory->AddReference();
        return *directory;
      }
    }
    // Held outside the list until the server has accepted it: if the request raises, the object is
    // freed and directories_ is unchanged.
    auto directory = std::make_unique<TDataDirectory>(*this, databaseName, std::string_view());
    // The SQL engine's directory for results held on the server is made
    // without a request.
    if (!localOnly) {
      SetRequestCode(REQUEST_OPENDATADIR);
      BeginRequest();
      PutRequestText(*this, databaseName);
      FinishRequest();
      SendAndReceive();
      CheckReplyError();
      directory->SetRemoteHandle(GetReplyU32(*this));
    }
    // The reference is counted before the directory is listed, which keeps every listed count
    // above 0.
    directory->AddReference();
    directories_.push_back(std::move(directory));
    return *directories_.back();
  }
  std::string path;
  if (IsMemoryName(databaseName)) {
    // A memory path names no disk folder, so it is not resolved; a blank one stays empty, and all
    // such opens share one directory.
    path = TrimBlanks(directoryPath).empty() ? std::string() : AddTrailingBackslash(directoryPath);
  } else {
    path = CanonicalDirectoryPath(
        TrimBlanks(directoryPath).empty() ? std::string_view(StartDirectory) : directoryPath);
  }
  // Local directories are shared by the folder, whatever name they are opened under.
  for (auto& directory : directories_) {
    if (directory->GetDirectoryPath() == path) {
      directory->AddReference();
      return *directory;
    }
  }
  // The directory is built with the first caller's name; later opens of the same folder under
  // other names get this same object.
  auto directory = std::make_unique<TDataDirectory>(*this, databaseName, path);
  directory->AddReference();
  directories_.push_back(std::move(directory));
  return *directories_.back();
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool localOnly) {
  if (directory == nullptr) return;
  // Only addresses are compared, so a pointer that is no longer listed is not dereferenced.
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [&](const auto& d) { return d.get() == directory; });
  if (it == directories_.end() || directory->GetReferenceCount() == 0) return;
  directory->ReleaseReference();
  if (directory->GetReferenceCount() > 0) return;
  if (Remote && !localOnly) {
    try {
      EnsureConnected();
      SetRequestCode(REQUEST_CLOSEDATADIR);
      BeginRequest();
      PutRequestU32(*this, directory->GetRemoteHandle());
      FinishRequest();
      SendAndReceive();
      CheckReplyError();
    } catch (...) {
      // The directory goes all the same: a server that cannot be told keeps
      // (or has lost) its handle, which nothing here uses again.
    }
  }
  // Ownership moves out before the erase, so the directory outlives its list entry and is freed
  // even if Destroy raises.
  std::unique_ptr<TDataDirectory> owned = std::move(*it);
  directories_.erase(it);
  owned->Destroy();
}

// ---------------------------------------------------------------------------
// Host hooks
// ---------------------------------------------------------------------------

void TDataSession::GetMemoryDirectory(std::string& path) const {
  // Without a hook, path keeps what the caller put in it; the two getters below treat their
  // results the same way.
  if (MemoryDirectoryCallback) MemoryDirectoryCallback(path);
}

void TDataSession::GetDatabaseDirectory(std::string_view database, std::string& path) const {
  if (DatabaseDirectoryCallback) DatabaseDirectoryCallback(database, path);
}

void TDataSession::GetDatabaseFlag(std::string_view database, uint8_t& flag) const {
  if (DatabaseFlagCallback) flag = DatabaseFlagCallback(database);
}

void TDataSession::CheckDatabaseRight(TDataDirectory& directory, uint8_t operation) const {
  // The hook returns nothing, so it can refuse an operation only by raising.
  if (DatabaseRightCallback) DatabaseRightCallback(directory, operation);
}

}  // namespace ordo
