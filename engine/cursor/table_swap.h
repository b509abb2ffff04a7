#pragma once
// The file swap that ends every operation building a new table beside the
// old one (restructure, optimise, upgrade), under the table's recovery note,
// and the work folder such an operation builds the new table in.
//
// SwapInTable is the end of every operation that builds a new table beside
// the old one: the new table (complete, closed and flushed, in any folder)
// is brought beside the table under staging names no "*.DAT" listing sees
// (".DNW", ".INW", ".BNW"), older ".DBK", ".IBK", ".BBK" files are deleted,
// the old files are renamed to those backup names and the new files to the
// table's names, the folder is flushed and the note committed; with
// no-backup the backups are deleted by the commit (a failure to delete one
// leaves it, without error).
//
// Errors are raised through the engine's raise routine with the table and
// folder as context (the OS error of the failing call kept).

#include <string>
#include <string_view>

#include "engine/cursor/recovery_note.h"

namespace ordo {

// Moves a complete, closed and flushed new table (stagedFolder + stagedName
// + ".DAT", ".IDX", ".BLB", each when it exists) into the place of the
// note's table and commits the note (see the file comment). The note's table and the
// new one must not be open. On failure the caller rolls the note back.
// The backup names a swap gives the old files: ".DBK", ".IBK", ".BBK"
// unless the operation keeps its own (the upgrade: ".DUP", ".IUP", ".BUP").
struct TBackupExts {
  const char* Data = kDataBackupExt;
  const char* Index = kIndexBackupExt;
  const char* Blob = kBlobBackupExt;
};
void SwapInTable(TRecoveryNote& note, std::string_view stagedFolder, std::string_view stagedName,
                 bool noBackup, const TBackupExts& backups = {});

// The folder where an operation builds its new table: the private directory
// when the caller set one (privateDirectory differs from the default); when
// it is the default (the per-user temporary folder) and lies on another file
// system than the table, a hidden per-user work folder (0700) in the table's
// folder, made when missing, so the copy arrives by rename; failing that,
// the default. Ends in "/".
std::string ChooseWorkFolder(std::string_view privateDirectory,
                             std::string_view defaultPrivateDirectory,
                             std::string_view tableFolder);

}  // namespace ordo
