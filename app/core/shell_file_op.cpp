/*
 * Runs copy, delete and recycle requests over a stored list of names. AddNames builds the list,
 * and the three public operations all pass through Ejecutar, which takes the list, settles the
 * destination folder and handles one name after another until one fails or the user cancels. For a
 * copy, Destino picks the target name and CopiarCon fills a temporary file beside it before
 * swapping it in. Files finished before a stop stay as they are; nothing is rolled back.
 */
#include "app/core/shell_file_op.h"

#include <QApplication>
#include <QFile>
#include <QProgressDialog>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/os_calls.h"
#include "platform/process.h"

namespace marvolen {

namespace {

// The most one read asks for: 1,048,576 bytes.
constexpr int32_t kBloqueCopia = 1 << 20;

// Only A to Z change. The bytes of a multibyte UTF-8 character lie outside that range, so "Ñ" and
// "ñ" stay different.
std::string Minusculas(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Names sort and compare as the file layer sees them: without regard to
// ASCII case.
bool Antes(const std::string& a, const std::string& b) {
  // Names equal but for case fall back to byte order, "/d/A.dat" before "/d/a.DAT", which keeps
  // the order strict, as lower_bound needs.
  const std::string la = Minusculas(a), lb = Minusculas(b);
  return la != lb ? la < lb : a < b;
}

bool EsCarpeta(const std::string& name) {
  // A negative result must be ruled out before the mask: -1 has every bit set and would pass for a
  // folder.
  const int32_t attributes = platform::GetDiskFileAttributes(name);
  return attributes >= 0 && (attributes & platform::faDirectory) != 0;
}

// Creates the folder and its missing parents.
bool CrearCarpetas(const std::string& folder) {
  if (folder.empty() || EsCarpeta(folder)) return true;
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The recursion climbs until a folder exists and creates on the way back: with "/x" present,
  // "/x/uno/dos" makes "/x/uno" first. The parent != path test ends it at a path that is its own
  // parent.
  const std::string parent(platform::FolderOf(path));
  if (!parent.empty() && parent != path && !CrearCarpetas(parent)) return false;
  // The second check accepts a folder that someone else created in the meantime.
  return platform::CreateDiskFolder(path) || EsCarpeta(path);
}

// The target name in the folder; with a collision rule, the first name of
// the form "<stem> (n).<ext>" that is free.
std::string Destino(const std::string& folder, const std::string& name, bool renombrar) {
  std::string target = folder;
  if (!target.empty() && target.back() != '/') target += '/';
  const std::string first = target + name;
  if (!renombrar || platform::GetDiskFileAttributes(first) < 0) return first;
  // Only the last dot splits: "a.tar.gz" becomes "a.tar (2).gz". A leading dot starts no
  // extension, so ".perfil" becomes ".perfil (2)".
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int32_t n = 2;; ++n) {
    const std::string candidate = target + stem + " (" + std::to_string(n) + ")" + ext;
    if (platform::GetDiskFileAttributes(candidate) < 0) return candidate;
  }
}

// Closes a disk handle on every path out.
class THandle {
 public:
  explicit THandle(platform::DiskHandle handle) : handle_(handle) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  platform::DiskHandle Get() const { return handle_; }
  bool Valid() const { return handle_ != platform::kInvalidDiskHandle; }
  // Marks the handle invalid after closing, so the destructor cannot close it twice. The result
  // matters to a writer, since a failed write may be reported only here.
  bool Close() {
    if (!Valid()) return true;
    const bool closed = platform::CloseDiskFile(handle_);
    handle_ = platform::kInvalidDiskHandle;
    return closed;
  }

 private:
  platform::DiskHandle handle_;
};

// Writes the whole buffer; false when the device takes no more or fails.
bool EscribirTodo(platform::DiskHandle handle, const char* data, int32_t count) {
  while (count > 0) {
    // A write may take less than asked: if 600 of 1000 bytes go, the next round offers the other
    // 400. Zero counts as failure, or the loop would never end.
    const int32_t n = platform::WriteDiskFile(handle, data, count);
    if (n <= 0) return false;
    data += n;
    count -= n;
  }
  return true;
}

// The block buffer of a copy, made once for a whole operation: a fresh
// megabyte per file would cost its page faults on every file.
class TBloque {
 public:
  // Plain new leaves the block unfilled; make_unique would zero it first.
  TBloque() : data_(new char[kBloqueCopia]) {}
  char* Data() const { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
};

bool CopiarCon(const std::string& source, const std::string& target, const TBloque& bloque) {
  THandle in(platform::OpenDiskFile(source, platform::fmOpenRead | platform::fmShareDenyNone));
  if (!in.Valid()) return false;
  // Asking the open handle ties the mode and times to the file being read, even if its name is
  // replaced meanwhile.
  struct stat st = {};
  if (platform::OsCalls().fstat(in.Get(), &st) != 0) return false;
  // A file copied onto itself is already there.
  struct stat existing = {};
  // Device and inode together identify a file, so another spelling or a hard link is recognised
  // too.
  if (platform::OsCalls().stat(platform::ResolveDiskName(target).c_str(), &existing) == 0 &&
      existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
    return true;

  // The temporary file shares the target's folder so that the final rename stays within one
  // directory.
  const std::string folder(platform::FolderOf(target));
  const std::string temp =
      platform::MakeTempFileName(folder.empty() ? "./" : folder, ".marvolen-copia-", ".tmp");
  bool copied = false;
  {
    THandle out(platform::CreateDiskFile(temp));
    if (!out.Valid()) return false;
    copied = true;
    for (;;) {
      const int32_t n = platform::ReadDiskFile(in.Get(), bloque.Data(), kBloqueCopia);
      if (n < 0 || (n > 0 && !EscribirTodo(out.Get(), bloque.Data(), n))) {
        copied = false;
        break;
      }
      if (n == 0) break;
    }
    if (copied) {
      // The copy keeps the source's permissions and modification time.
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      // Times are set after the last write, which would otherwise move the modification time. A
      // failure here fails the copy.
      copied = fchmod(out.Get(), st.st_mode & 07777) == 0 && futimens(out.Get(), times) == 0;
    }
    // Close stands first so that it runs even after a failure, and its own failure counts.
    copied = out.Close() && copied;
  }
  if (copied) copied = platform::ReplaceDiskFile(temp, target);
  if (!copied) platform::DeleteDiskFile(temp);
  return copied;
}

}  // namespace

// The temporary block lives until the call returns.
bool CopiarFichero(const std::string& source, const std::string& target) {
  return CopiarCon(source, target, TBloque());
}

TShellFileOp::TShellFileOp(tk::TComponent* owner) : tk::TComponent(owner) {}

void TShellFileOp::AddNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // A name differing only in case sits right at the insertion point or just before it, so
    // checking both neighbours finds it. The spelling added first stays.
    const auto at = std::lower_bound(names_.begin(), names_.end(), name, Antes);
    if (at != names_.end() && platform::SameFileName(*at, name)) continue;
    if (at != names_.begin() && platform::SameFileName(*(at - 1), name)) continue;
    names_.insert(at, name);
  }
}

// Folder creation and renaming concern copies only. Ejecutar reads the properties directly, not
// these bits.
uint16_t TShellFileOp::Flags(bool copy, bool allowUndo) const noexcept {
  uint16_t flags = 0;
  if (filesOnly_) flags |= FOF_FILESONLY;
  if (noConfirmation_) flags |= FOF_NOCONFIRMATION;
  if (copy && autoMakeDir_) flags |= FOF_NOCONFIRMMKDIR;
  if (copy && renameOnCollision_) flags |= FOF_RENAMEONCOLLISION;
  if (!animate_) flags |= FOF_SILENT;
  if (!progressTitle_.empty()) flags |= FOF_SIMPLEPROGRESS;
  if (allowUndo) flags |= FOF_ALLOWUNDO;
  return flags;
}

bool TShellFileOp::CopyTo(const std::string& destination) {
  return Ejecutar(TOperacion::Copiar, destination);
}

bool TShellFileOp::DeleteFiles() {
  return Ejecutar(TOperacion::Borrar, {});
}

bool TShellFileOp::RecycleFiles() {
  return Ejecutar(TOperacion::Reciclar, {});
}

bool TShellFileOp::Ejecutar(TOperacion operacion, const std::string& destination) {
  // The list is cleared whatever the result.
  std::vector<std::string> names;
  // Swapping before any check empties the list on the early returns too, and names added while
  // events are processed below go into a fresh list.
  names.swap(names_);
  if (names.empty()) return false;

  const bool copy = operacion == TOperacion::Copiar;
  if (copy) {
    if (destination.empty()) return false;
    if (!EsCarpeta(destination)) {
      if (platform::GetDiskFileAttributes(destination) >= 0) return false;  // a file
      if (!(noConfirmation_ || autoMakeDir_) || !CrearCarpetas(destination)) return false;
    }
  }

  std::unique_ptr<QProgressDialog> progress;
  // A dialog needs a full QApplication; without one the operation runs with no window.
  if ((animate_ || !progressTitle_.empty()) &&
      qobject_cast<QApplication*>(QApplication::instance())) {
    progress = std::make_unique<QProgressDialog>(QString::fromStdString(progressTitle_),
                                                 QStringLiteral("&Cancelar"), 0,
                                                 static_cast<int>(names.size()));
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setMinimumDuration(0);
  }

  std::unique_ptr<TBloque> bloque;
  int32_t done = 0;
  for (const std::string& name : names) {
    if (progress) {
      // The bar shows files already passed, and a cancel is noticed between files: a copy under
      // way is finished first.
      progress->setValue(done);
      QApplication::processEvents();
      if (progress->wasCanceled()) return false;
    }
    // Counted before the folder check, so skipped folders move the bar too.
    ++done;
    if (EsCarpeta(name)) {
      if (filesOnly_) continue;
      return false;
    }
    bool ok = false;
    switch (operacion) {
      case TOperacion::Copiar:
        // Made at the first copy and reused, so deleting and recycling never allocate it.
        if (!bloque) bloque = std::make_unique<TBloque>();
        ok = CopiarCon(
            name, Destino(destination, std::string(platform::NameOf(name)), renameOnCollision_),
            *bloque);
        break;
      case TOperacion::Borrar:
        ok = platform::DeleteDiskFile(name);
        break;
      case TOperacion::Reciclar:
        ok = platform::GetDiskFileAttributes(name) >= 0 &&
             QFile::moveToTrash(QString::fromStdString(platform::ResolveDiskName(name)));
        break;
    }
    if (!ok) return false;
  }
  if (progress) progress->setValue(done);
  return true;
}

}  // namespace marvolen
