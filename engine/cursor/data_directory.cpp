#include "engine/cursor/data_directory.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include "engine/cursor/data_session.h"
#include "engine/cursor/recovery_note.h"
#include "engine/cursor/text_index.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_list.h"
#include "engine/storage/commit_record.h"
#include "platform/file_names.h"
#include "platform/file_io.h"
#include "platform/first_error.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace ordo {

std::string TableKey(std::string_view name) {
  std::string key = ForceFileExt(name, ".DAT", ".DAT");
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// A directory of this process's table files.
class TDataDirectory::TLocalRole final : public TDataDirectory::TRole {
 public:
  using TRole::TRole;

  void Release(platform::TFirstError& first) override {
    // Rolling back also closes the tables only the transaction held.
    first.Run([&] { d_.RollbackTransaction(true); });
  }
  void GetTableNames(std::vector<std::string>& list) override {
    GetEngineFileNames(list, d_.directoryPath_ + "*.DAT", d_.IsMemory(), false);
  }
  bool TableExists(std::string_view name, bool inMemory) override {
    CheckRecoveryNote(name, inMemory);
    return EngineFileExists(d_.directoryPath_ + ForceFileExt(name, ".DAT", ".DAT"), inMemory);
  }
  void CheckRecoveryNote(std::string_view name, bool inMemory) override;
  void StartTransaction() override {}
  void CommitTransaction(const TCommitOptions&) override {}
  void RollbackTransaction() override {}
};

TDataDirectory::TDataDirectory(TDataSession& session, std::string_view databaseName,
                               std::string_view directoryPath)
    : session_(session), databaseName_(databaseName), directoryPath_(directoryPath) {
  // The session says where the directory's tables live, once for its life.
  if (session_.Remote) {
    role_ = MakeRemoteRole(*this);
  } else {
    role_ = std::make_unique<TLocalRole>(*this);
  }
}

TDataDirectory::~TDataDirectory() {
  try {
    Destroy();
  } catch (...) {
    // Destroy released everything before raising; nothing may leave a destructor.
  }
}

void TDataDirectory::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  platform::TFirstError first;
  role_->Release(first);
  cursors_.clear();
  queries_.clear();
  heldCloses_.clear();
  while (!tables_.empty()) {
    std::unique_ptr<TDataTable> table = std::move(tables_.front());
    tables_.erase(tables_.begin());
    first.Run([&] { table->Destroy(); });
  }
  inTransaction_ = false;
  first.Raise();
}

bool TDataDirectory::IsMemory() const {
  return platform::SameFileName(TrimBlanks(databaseName_), kMemoryDatabaseName);
}

std::string TDataDirectory::GetDirectoryName() const {
  if (!session_.Remote && !session_.ServerSide) return directoryPath_;
  return databaseName_;
}

void TDataDirectory::AddCursor(TDataCursor* cursor) {
  if (session_.ServerSide) cursors_.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TDataCursor* cursor) {
  std::erase(cursors_, cursor);
}

void TDataDirectory::AddQuery(TQueryStatement* query) {
  if (session_.ServerSide) queries_.push_back(query);
}

void TDataDirectory::RemoveQuery(TQueryStatement* query) {
  std::erase(queries_, query);
}

// ---------------------------------------------------------------------------
// Table list
// ---------------------------------------------------------------------------

TDataDirectory::TTableList::iterator TDataDirectory::Find(std::string_view name, bool inMemory) {
  const std::string key = TableKey(name);
  return std::find_if(tables_.begin(), tables_.end(), [&](const auto& table) {
    return table->GetInMemory() == inMemory && TableKey(table->GetTableName()) == key;
  });
}

TDataDirectory::TTableList::iterator TDataDirectory::Find(const TDataTable* table) {
  return std::find_if(tables_.begin(), tables_.end(),
                      [&](const auto& listed) { return listed.get() == table; });
}

TDataTable* TDataDirectory::FindTable(std::string_view name, bool inMemory) const {
  auto it = const_cast<TDataDirectory*>(this)->Find(name, inMemory);
  return it == tables_.end() ? nullptr : it->get();
}

std::unique_ptr<TDataTable> TDataDirectory::NewTable(std::string_view name,
                                                     const TOpenTableOptions& options) {
  auto table = std::make_unique<TDataTable>(*this);
  table->SetTableName(name);
  table->SetExclusive(options.Exclusive);
  table->SetInMemory(options.InMemory);
  table->SetTemporary(options.Temporary);
  return table;
}

std::vector<TDataTable*> TDataDirectory::TableSnapshot() const {
  std::vector<TDataTable*> snapshot;
  snapshot.reserve(tables_.size());
  for (const auto& table : tables_) snapshot.push_back(table.get());
  return snapshot;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

void TDataDirectory::GetTableNames(std::vector<std::string>& list) {
  list.clear();
  role_->GetTableNames(list);
}

bool TDataDirectory::TableExists(std::string_view name, bool inMemory) {
  return role_->TableExists(name, inMemory);
}

std::string TDataDirectory::MakeTempTableName(bool inMemory) {
  const std::string prefix =
      std::to_string(std::abs(int64_t{platform::GetCurrentThreadIdValue()})).substr(0, 5);
  // A name missing from disk costs a folder search of its own (letter case
  // does not matter), twice per candidate (its data file and its recovery
  // note): the folder's names of this prefix are read once instead, and a
  // candidate none of whose two files is among them is free as TableExists
  // would find it. A candidate with either file still goes through
  // TableExists, which carries out a note it finds.
  // In-memory tables and a server's directory answer TableExists without a
  // folder search; a folder that cannot be listed leaves every candidate to
  // it. Entries of every kind are listed: a matching one (even a folder)
  // only sends the candidate through TableExists, which decides.
  std::vector<platform::TDiskEntry> listed;
  bool haveListing = false;
  if (!session_.Remote && !inMemory && !IsMemory()) {
    platform::SetOSLastError(0);
    platform::GetDiskFolderEntries(listed, directoryPath_ + prefix + "*");
    haveListing = platform::GetOSLastError() == 0;
  }
  const auto isListed = [&](const std::string& name) {
    return std::any_of(listed.begin(), listed.end(), [&](const platform::TDiskEntry& entry) {
      return platform::SameFileName(entry.Name, name);
    });
  };
  for (uint64_t counter = 0;; ++counter) {
    const std::string base = prefix + std::to_string(counter);
    std::string candidate = base + ".DAT";
    if (haveListing && !isListed(candidate) && !isListed(base + kRecoveryNoteExt)) {
      return candidate;
    }
    if (!TableExists(candidate, inMemory)) return candidate;
  }
}

void TDataDirectory::SettleHeldClose(std::string_view name, bool inMemory) {
  if (heldCloses_.empty()) return;
  auto it = Find(name, inMemory);
  if (it == tables_.end()) return;
  TDataTable* table = it->get();
  const auto held = std::find_if(heldCloses_.begin(), heldCloses_.end(),
                                 [&](const THeldClose& h) { return h.Table == table; });
  if (held == heldCloses_.end()) return;
  static_cast<void>(CloseTable(table, {.DiscardTemporary = held->DiscardTemporary}));
}

int32_t TDataDirectory::CreateTable(std::string_view name, const TTableDefinition& definition,
                                    bool inMemory, bool temporary, TDataTable*& table) {
  table = nullptr;
  SettleHeldClose(name, inMemory);
  auto it = Find(name, inMemory);
  std::unique_ptr<TDataTable> owned;
  if (it == tables_.end() || (*it)->GetOpenCount() == 0) CheckRecoveryNote(name, inMemory);
  if (it != tables_.end()) {
    if ((*it)->GetOpenCount() > 0 || (*it)->GetInTransaction()) return kTableInUse;
    owned = std::move(*it);
    tables_.erase(it);
    owned->SetExclusive(true);
    owned->SetInMemory(inMemory);
    owned->SetTemporary(temporary);
  } else {
    owned = NewTable(name, {.Exclusive = true, .InMemory = inMemory, .Temporary = temporary});
  }
  // Listed only once its files exist: a failed creation leaves nothing a
  // later open could share.
  owned->CreateTableFiles(definition);
  table = owned.get();
  tables_.push_back(std::move(owned));
  return 0;
}

int32_t TDataDirectory::OpenTable(std::string_view name, const TOpenTableOptions& options,
                                  TDataTable*& table) {
  const bool exclusive = options.Exclusive;
  const bool inMemory = options.InMemory;
  table = nullptr;
  SettleHeldClose(name, inMemory);
  auto it = Find(name, inMemory);
  std::unique_ptr<TDataTable> owned;
  if (it == tables_.end() || (*it)->GetOpenCount() == 0) CheckRecoveryNote(name, inMemory);
  if (it != tables_.end()) {
    TDataTable* found = it->get();
    if (found->GetOpenCount() > 0 || found->GetInTransaction()) {
      if (found->GetExclusive() || exclusive) {
        if (found->GetOpenCount() == 0) {
          // Held only by a transaction: an exclusive request is never handed
          // a table other processes may have open.
          if (exclusive && !found->GetExclusive()) return kTableInUse;
        } else if (!options.SharedClone) {
          return kTableInUse;
        }
      }
      found->OpenTableFiles();
      if (options.SqlResult == options.PhysicalOrder) found->IncrementUseCount();
      table = found;
      return 0;
    }
    owned = std::move(*it);
    tables_.erase(it);
    owned->SetExclusive(exclusive);
    owned->SetInMemory(inMemory);
    owned->SetTemporary(options.Temporary);
  } else {
    owned = NewTable(name, options);
  }
  // A failure below frees the object (closing what was opened) unlisted.
  owned->OpenTableFiles(options.ForRepair);
  if (inTransaction_) owned->StartTransaction();
  if (options.SqlResult == options.PhysicalOrder) owned->IncrementUseCount();
  table = owned.get();
  tables_.push_back(std::move(owned));
  return 0;
}

int32_t TDataDirectory::CloseTable(TDataTable* table, const TCloseTableOptions& options) {
  const bool discardTemporary = options.DiscardTemporary;
  auto it = Find(table);
  if (it == tables_.end()) return kTableNotOpen;
  // A caller closing a table the directory holds takes its close back.
  std::erase_if(heldCloses_, [&](const THeldClose& held) { return held.Table == table; });
  if (table->GetOpenCount() > 0) {
    try {
      // Word keys of appended records that no cursor put into the tree (a
      // close that failed to) go in before the last opener writes the table
      // out (a temporary table dropped unwritten needs none).
      const bool dropped = discardTemporary && table->GetTemporary();
      if (table->GetOpenCount() == 1 && table->HasHeldWords() && !dropped) {
        TTextIndex::SettleTableWords(*this, *table);
      }
      table->CloseTableFiles(discardTemporary);
    } catch (...) {
      if (table->GetOpenCount() > 0) {
        // The write-out failed and the files stay open with the unwritten
        // changes; the opener lets go, so the directory keeps the close.
        heldCloses_.push_back({table, discardTemporary});
      } else if (!table->GetInTransaction()) {
        // The files were let go although closing a handle failed.
        std::unique_ptr<TDataTable> owned = std::move(*Find(table));
        tables_.erase(Find(table));
        platform::TFirstError ignored;
        ignored.Run([&] { owned->Destroy(); });
      }
      throw;
    }
  }
  if (table->GetOpenCount() == 0 && !table->GetInTransaction()) {
    std::unique_ptr<TDataTable> owned = std::move(*it);
    tables_.erase(it);
    owned->Destroy();
  } else if (options.SqlResult == options.PhysicalOrder) {
    table->DecrementUseCount();
  }
  return 0;
}

int32_t TDataDirectory::RenameTable(std::string_view oldName, std::string_view newName,
                                    bool asBackup, bool inMemory) {
  SettleHeldClose(oldName, inMemory);
  SettleHeldClose(newName, inMemory);
  auto it = Find(oldName, inMemory);
  if (it == tables_.end() || (*it)->GetOpenCount() == 0) {
    CheckRecoveryNote(oldName, inMemory);
    if (!asBackup) CheckRecoveryNote(newName, inMemory);
  }
  if (it != tables_.end()) {
    if ((*it)->GetOpenCount() > 0 || (*it)->GetInTransaction()) return kTableInUse;
    (*it)->RenameTableFiles(newName, asBackup);
    return 0;
  }
  std::unique_ptr<TDataTable> temporary = NewTable(oldName, {.InMemory = inMemory});
  temporary->RenameTableFiles(newName, asBackup);
  return 0;
}

int32_t TDataDirectory::DeleteTable(std::string_view name, bool inMemory) {
  SettleHeldClose(name, inMemory);
  auto it = Find(name, inMemory);
  if (it == tables_.end() || (*it)->GetOpenCount() == 0) CheckRecoveryNote(name, inMemory);
  if (it != tables_.end()) {
    if ((*it)->GetOpenCount() > 0 || (*it)->GetInTransaction()) return kTableInUse;
    std::unique_ptr<TDataTable> owned = std::move(*it);
    tables_.erase(it);
    owned->DeleteTableFiles();
    return 0;
  }
  std::unique_ptr<TDataTable> temporary = NewTable(name, {.InMemory = inMemory});
  temporary->DeleteTableFiles();
  return 0;
}

// ---------------------------------------------------------------------------
// Recovery notes
// ---------------------------------------------------------------------------

void TDataDirectory::CheckRecoveryNote(std::string_view name, bool inMemory) {
  role_->CheckRecoveryNote(name, inMemory);
}

void TDataDirectory::TLocalRole::CheckRecoveryNote(std::string_view name, bool inMemory) {
  if (inMemory || d_.IsMemory()) return;
  std::string_view table = platform::NameOf(name);
  std::string folder = d_.directoryPath_;
  // A name with a folder of its own names its table there.
  if (table.size() != name.size()) {
    const std::string_view own = platform::FolderOf(name);
    folder = own.front() == '/' ? std::string(own) : d_.directoryPath_ + std::string(own);
  }
  TRecoveryNote::CheckTable(folder, table);
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

void TDataDirectory::StartTransaction(bool localOnly) {
  if (inTransaction_) return;
  try {
    if (!localOnly) role_->StartTransaction();
    for (TDataTable* table : TableSnapshot()) table->StartTransaction();
    inTransaction_ = true;
  } catch (...) {
    for (TDataTable* table : TableSnapshot()) {
      platform::TFirstError ignored;
      ignored.Run([&] { table->RollbackTransaction(); });
    }
    throw;
  }
}

void TDataDirectory::CommitTransaction(const TCommitOptions& options) {
  if (!options.LocalOnly) role_->CommitTransaction(options);
  std::vector<TDataTable*> tables = TableSnapshot();
  std::unique_ptr<TCommitTie> tie;
  try {
    // Every table is write-locked before any is written.
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) (*t)->CommitWriteLock();
    tie = TieCommitJournals(tables, options.ForceFlush);
    for (auto t = tables.rbegin(); t != tables.rend(); ++t)
      (*t)->CommitFlush(options.EndTransaction, options.ForceFlush);
    if (tie) {
      tie->Commit();
      tie.reset();
    }
  } catch (...) {
    // What any table's write-out changed goes back from its journal; the
    // record goes once no journal still needs it.
    bool written = false;
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
      if ((*t)->UndoCommitWrites()) written = true;
    }
    tie.reset();
    if (written) {
      // The buffers no longer tell what the files hold: the transaction
      // ends rolled back (every table as before the commit).
      platform::TFirstError ignored;
      ignored.Run([&] { RollbackTransaction(true); });
    } else {
      // Nothing was written: every table stays in the transaction, holding
      // its transaction lock but no write lock, for a rollback or another
      // commit.
      for (TDataTable* table : tables) {
        platform::TFirstError ignored;
        ignored.Run([&] { table->WriteUnlockTable(); });
      }
    }
    throw;
  }
  platform::TFirstError first;
  bool leftToUndo = false;
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    TDataTable* table = *t;
    first.Run([&] { table->EndCommit(options.EndTransaction); });
    if (first.Failed() && table->PhaseLeftToUndo()) leftToUndo = true;
    if (table->GetOpenCount() == 0)
      first.Run([&] { CloseTable(table, {.DiscardTemporary = true}); });
  }
  if (leftToUndo) {
    // A table's write-out stays with its journal still valid (the journal
    // could not be given up): the next lock undoes it, so the commit did
    // not happen and the transaction ends rolled back.
    platform::TFirstError ignored;
    ignored.Run([&] { RollbackTransaction(true); });
    first.Raise();
  }
  // Without the end the tables keep buffering: the directory stays in the
  // transaction with them (and so it does while a table could not end).
  if (options.EndTransaction) {
    inTransaction_ = std::any_of(tables_.begin(), tables_.end(),
                                 [](const auto& table) { return table->GetInTransaction(); });
  }
  first.Raise();
}

std::unique_ptr<TCommitTie> TDataDirectory::TieCommitJournals(
    const std::vector<TDataTable*>& tables, bool forceFlush) {
  std::vector<TTableJournal*> journaled;
  for (TDataTable* table : tables) {
    if (table->GetJournal().InPhase()) journaled.push_back(&table->GetJournal());
  }
  // One table's journal makes its own write-out all or nothing.
  if (journaled.size() < 2) return nullptr;
  return std::make_unique<TCommitTie>(directoryPath_, std::move(journaled),
                                      forceFlush || session_.ForceBufferFlush);
}

void TDataDirectory::RollbackTransaction(bool localOnly) {
  if (!localOnly) role_->RollbackTransaction();
  platform::TFirstError first;
  std::vector<TDataTable*> tables = TableSnapshot();
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    TDataTable* table = *t;
    first.Run([&] { table->RollbackTransaction(); });
    if (table->GetOpenCount() == 0)
      first.Run([&] { CloseTable(table, {.DiscardTemporary = true}); });
  }
  inTransaction_ = false;
  first.Raise();
}

}  // namespace ordo
