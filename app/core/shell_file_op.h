#pragma once
// TShellFileOp: copies or deletes a list of files in one operation.
//
// The source list is kept sorted and without duplicates (AddNames); each
// operation works through it in order, stops at the first file it cannot
// handle, returns true only when every file was handled, and clears the
// list whatever the result. Names are used as given: no shell runs and no
// wildcard is expanded, so spaces, quotes and any other characters are safe.
//
//  - CopyTo(folder): each file is written under a temporary name in the
//    folder and renamed over its target only when complete, with its
//    modification time and permissions kept; an existing target is replaced
//    at once or not at all, and a failed copy leaves no temporary file. The
//    folder is created when missing if NoConfirmation or AutoMakeDir allows
//    it. With RenameOnCollision an existing target is kept and the copy
//    takes the first free name "<name> (2).<ext>", "(3)", ...
//  - DeleteFiles: removes the files for good (a file another handle holds
//    open, or a read-only one, is refused as on Windows).
//  - RecycleFiles: moves the files into the desktop's trash (the freedesktop
//    trash below XDG_DATA_HOME).
// A folder in the list is skipped with FilesOnly and fails the operation
// otherwise. Failures give false and show nothing. With Animate or a
// ProgressTitle a progress window follows the files and can cancel the
// operation (which then gives false).

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/data/component.h"

namespace marvolen {

// The operation flags the properties stand for.
inline constexpr uint16_t FOF_RENAMEONCOLLISION = 0x8;
inline constexpr uint16_t FOF_SILENT = 0x4;
inline constexpr uint16_t FOF_NOCONFIRMATION = 0x10;
inline constexpr uint16_t FOF_ALLOWUNDO = 0x40;
inline constexpr uint16_t FOF_FILESONLY = 0x80;
inline constexpr uint16_t FOF_SIMPLEPROGRESS = 0x100;
inline constexpr uint16_t FOF_NOCONFIRMMKDIR = 0x200;

class TShellFileOp : public tk::TComponent {
 public:
  explicit TShellFileOp(tk::TComponent* owner);

  bool FilesOnly() const noexcept { return filesOnly_; }
  void SetFilesOnly(bool value) noexcept { filesOnly_ = value; }
  bool NoConfirmation() const noexcept { return noConfirmation_; }
  void SetNoConfirmation(bool value) noexcept { noConfirmation_ = value; }
  bool AutoMakeDir() const noexcept { return autoMakeDir_; }
  void SetAutoMakeDir(bool value) noexcept { autoMakeDir_ = value; }
  bool RenameOnCollision() const noexcept { return renameOnCollision_; }
  void SetRenameOnCollision(bool value) noexcept { renameOnCollision_ = value; }
  bool Animate() const noexcept { return animate_; }
  void SetAnimate(bool value) noexcept { animate_ = value; }
  const std::string& ProgressTitle() const noexcept { return progressTitle_; }
  void SetProgressTitle(const std::string& title) { progressTitle_ = title; }

  // The sorted source list.
  const std::vector<std::string>& Names() const noexcept { return names_; }
  void AddNames(const std::vector<std::string>& names);

  bool CopyTo(const std::string& destination);
  bool DeleteFiles();
  bool RecycleFiles();

  // The flags of an operation from the properties (copy or delete).
  uint16_t Flags(bool copy, bool allowUndo) const noexcept;

 private:
  enum class TOperacion : uint8_t { Copiar, Borrar, Reciclar };
  bool Ejecutar(TOperacion operacion, const std::string& destination);

  bool filesOnly_ = false;
  bool noConfirmation_ = false;
  bool autoMakeDir_ = false;
  bool renameOnCollision_ = false;
  bool animate_ = false;
  std::string progressTitle_;
  std::vector<std::string> names_;
};

// Copies one file to the target name through a temporary file beside the
// target, keeping its modification time and permissions. True on success;
// on failure the target is as it was and the temporary file is gone.
bool CopiarFichero(const std::string& source, const std::string& target);

}  // namespace marvolen
