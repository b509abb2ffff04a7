#pragma once
// TRecoveryNote: the undo log of an operation that changes a closed table's
// files in several steps (restructure, optimise, upgrade, repair), so that a
// kill or a failure at any moment leaves the old table or the new one, never
// a mix.
//
// The note is the file "<table>.RCV" beside the table's data file. The
// operation creates it before its first change (refused while a note exists)
// and holds it open exclusively until it ends; the exclusive open is the
// lock that tells other processes the operation is alive. The note is an
// append-only list of checksummed entries after a checksummed header; each
// entry is written and flushed before the step it describes is taken:
//   Created(path)          the file is about to be created (undo: delete it);
//   Image(path, offset, n) the bytes there and the file's size, before they
//                          are overwritten in place (undo: write them back and
//                          cut the file to that size);
//   CopyFile(source, copy) copies the file and flushes the copy (the note
//                          records the start and the completion; undo: a
//                          complete copy is renamed back over the source, a
//                          partial one deleted);
//   Rename(from, to)       renames, never replacing (undo: rename back when
//                          the target is there and the source is not).
// Every undo can be repeated: carrying a note out twice (a kill during the
// first run) gives the same result. Commit appends the committed entry (with
// the files to delete afterwards, the backups under no-backup), flushes, deletes
// those files and deletes the note; a note whose last entry is the committed
// one is carried forward (its deletions finished), any other note backward.
// A torn last entry (an append cut by a kill) fails its checksum and ends the
// list; a note whose header is not a note's is refused with 8961.
//
// A note names only its table's own files, relative to the table's folder:
// the table's name with one of the extensions of its files, backups, staged
// new files, upgrade backups and undo copies, or a temporary table's file
// (digits only, ".DAT", ".IDX", ".BLB") in a work folder directly inside the
// table's folder. So a folder copied with
// a pending note recovers the copy's files, and a note can never touch
// another table or anything outside its folder. A note naming anything else
// (another name, an absolute path, "..") is damaged: it is refused with
// 8961 naming the note, kept, and nothing of it is carried out. Files an
// operation makes in a work folder elsewhere are not in the note: a failure
// in this process removes them, a kill leaves them as temporary tables.
//
// Before a directory tests, opens, creates, deletes or renames a disk table,
// or reads its header, it calls CheckTable: no note, nothing; a note held
// open by a live process (another process, or another thread of this one),
// 11013; a note left by a dead process (or by a failed carry-out), carried
// out and deleted first. The thread that holds a note is let through, so the
// operation itself can open its table. In-memory tables never get a note.
//
// Failure inside the operation: the caller closes every file of the table
// and calls Rollback, which undoes the steps in reverse and deletes the
// note. When the undo itself fails the note stays (and its lock goes with the
// object), so the next CheckTable carries it out.
//
// The swap of a new table's files that ends such an operation, and the work
// folder the table is built in, are table_swap.h's.
//
// Errors are raised through the engine's raise routine with the table and
// folder as context (the OS error of the failing call kept).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ordo {

// Extension of the note (beside "<table>.DAT").
inline constexpr const char* kRecoveryNoteExt = ".RCV";
// Staging extensions of a new table's files beside the old ones.
inline constexpr const char* kStagedDataExt = ".DNW";
inline constexpr const char* kStagedIndexExt = ".INW";
inline constexpr const char* kStagedBlobExt = ".BNW";
// Backup extensions of a replaced table's files.
inline constexpr const char* kDataBackupExt = ".DBK";
inline constexpr const char* kIndexBackupExt = ".IBK";
inline constexpr const char* kBlobBackupExt = ".BBK";

// A table name without folder and ".DAT", as the note names its table.
std::string BareTableName(std::string_view tableName);

class TRecoveryNote {
 public:
  // The note path of a table: folder (ending in "/" or empty) + name (".DAT"
  // or no extension) -> folder + name + ".RCV".
  static std::string NotePath(std::string_view folder, std::string_view tableName);

  // The check every directory operation on a disk table makes first (see
  // above). Raises 11013 when another live process or thread holds the
  // note, 8961 for a note that is not one, and the error of a failed undo.
  static void CheckTable(std::string_view folder, std::string_view tableName);

  // Starts the note of the table: created, held, its header and the folder
  // flushed. A note that exists is carried out first (CheckTable), so the
  // caller normally has checked already.
  TRecoveryNote(std::string_view folder, std::string_view tableName);
  // Rolls back unless committed or rolled back (errors dropped: the note
  // then stays for the next check).
  ~TRecoveryNote();
  TRecoveryNote(const TRecoveryNote&) = delete;
  TRecoveryNote& operator=(const TRecoveryNote&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& TableName() const { return tableName_; }
  // folder + table name + extension.
  std::string TablePath(std::string_view ext) const;

  // Entries (each flushed before it returns); see the header comment.
  void Created(std::string_view path);
  void Image(std::string_view path, int64_t offset, int64_t length);
  void CopyFile(std::string_view source, std::string_view copy);
  void Rename(std::string_view from, std::string_view to);

  // Commits: the committed entry, then deleteAfter deleted (failures
  // ignored), then the note. After it the object is spent.
  void Commit(const std::vector<std::string>& deleteAfter = {});
  // Undoes every step in reverse and deletes the note (raises when an undo
  // fails; the note then stays). After it the object is spent.
  void Rollback();

  bool Active() const { return fd_ >= 0; }

 private:
  // The name the note gives a file: relative to the table's folder, when it
  // is one of the table's own (see IsOwnName in the source).
  std::optional<std::string> OwnName(std::string_view path) const;
  // The same, raising for any other file.
  std::string NameInNote(std::string_view path) const;
  void Append(uint8_t kind, const std::string& payload);
  [[noreturn]] void Raise(uint16_t code) const;
  void Release() noexcept;

  std::string folder_;
  std::string tableName_;
  std::string path_;
  int32_t fd_ = -1;
  int64_t end_ = 0;
  // Files announced by Created outside the table's folder (not in the note).
  std::vector<std::string> outside_;
};

}  // namespace ordo
