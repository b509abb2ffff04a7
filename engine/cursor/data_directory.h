#pragma once
// TDataDirectory: one open database of a session: a folder of table files,
// the in-memory database "Memory", or (remotely) a server database known by
// its name. It is shared by reference count (TDataSession::OpenDataDirectory)
// and owns the shared open-table objects (TDataTable) of its tables, one per
// table name and kind (disk or in-memory). It is the unit of transactions: a
// transaction covers every table open in the directory.
//
// Table operations return 0 or a negative engine code (-11013 the table is
// in use, -11010 the table is not open here); file failures are raised by
// the file layer. Names compare trimmed and without regard to case, with
// ".DAT" as their extension ("Temas" and "temas.dat" are one table), and
// always together with the in-memory flag, so a disk table and an in-memory
// table of one name are two.
//
// Invariants: Tables holds only objects that are open (open count above 0)
// or held by a transaction; a table whose final close failed to write its
// changes out after its last opener let go is held by the directory itself
// (its open count kept at 1) until a later operation on that table name
// writes it out and closes it, or the directory is destroyed; while InTransaction is set every table in the
// list is in the transaction (tables opened meanwhile join it); a commit
// without EndTransaction leaves InTransaction set.
//
// Where the tables live is the directory's role, chosen from the session
// when the directory is made: a local directory's tables are files of this
// process (data_directory.cpp); a remote directory lists and tests its
// tables and runs its transactions with the server's requests
// (data_directory_remote.cpp), its tables keeping the books.
//
// No lock of its own: used under the caller's serialisation of the session.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_table.h"
#include "platform/first_error.h"

namespace ordo {

class TCommitTie;  // engine/storage
class TDataSession;
class TDataCursor;      // engine/cursor (server-side lists only)
class TQueryStatement;  // engine/sql (server-side lists only)

inline constexpr int32_t kTableInUse = -11013;    // -ORDO_OSEACCES
inline constexpr int32_t kTableNotOpen = -11010;  // -ORDO_OSENOENT

// How TDataDirectory::CommitTransaction ends: the transaction ended, or
// kept buffering (EndTransaction false); the written files flushed to the
// device (ForceFlush); a remote directory's own books committed without a
// request (LocalOnly).
struct TCommitOptions {
  bool EndTransaction = true;
  bool ForceFlush = false;
  bool LocalOnly = false;
};

// How TDataDirectory::OpenTable takes a table: to itself (Exclusive) or
// shared with the cursor a clone is made from (SharedClone); from the
// in-memory files (InMemory); as a temporary table (Temporary); for an SQL
// result or a physical-order cursor (the table's use count is kept only
// when the two are alike); the files of a table not yet open here for a
// verify or repair (ForRepair).
struct TOpenTableOptions {
  bool Exclusive = false;
  bool SharedClone = false;
  bool InMemory = false;
  bool Temporary = false;
  bool SqlResult = false;
  bool PhysicalOrder = false;
  bool ForRepair = false;
};

// How TDataDirectory::CloseTable lets one opener go: a temporary table's
// files deleted at its final close (DiscardTemporary); SqlResult and
// PhysicalOrder as the table was opened with.
struct TCloseTableOptions {
  bool DiscardTemporary = false;
  bool SqlResult = false;
  bool PhysicalOrder = false;
};

class TDataDirectory {
 public:
  TDataDirectory(TDataSession& session, std::string_view databaseName,
                 std::string_view directoryPath);
  // Releases as Destroy does; errors are dropped here.
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  // Rolls back a transaction of a local session, then frees every table
  // object (each releases its locks and handles whatever fails) and raises
  // the first error. A second call does nothing.
  void Destroy();

  TDataSession& GetSession() const { return session_; }
  const std::string& GetDatabaseName() const { return databaseName_; }
  const std::string& GetDirectoryPath() const { return directoryPath_; }
  uint32_t GetRemoteHandle() const { return remoteHandle_; }
  // The server's handle of a remote directory, given by its open reply.
  void SetRemoteHandle(uint32_t handle) { remoteHandle_ = handle; }
  uint16_t GetReferenceCount() const { return referenceCount_; }
  bool GetInTransaction() const { return inTransaction_; }
  // The database's name is "Memory" (ignoring case).
  bool IsMemory() const;
  // The context of engine errors: the folder for a local session that does
  // not serve a server, else the database name.
  std::string GetDirectoryName() const;

  void AddReference() { ++referenceCount_; }
  void ReleaseReference() {
    if (referenceCount_ > 0) --referenceCount_;
  }

  // Set by the SQL engine from the session's database-flag hook; not read
  // by the engine.
  uint8_t DatabaseFlag = 0;

  // Server-side sessions only: the cursors and query statements made on the
  // directory (not owned; each removes itself).
  void AddCursor(TDataCursor* cursor);
  void RemoveCursor(TDataCursor* cursor);
  void AddQuery(TQueryStatement* query);
  void RemoveQuery(TQueryStatement* query);

  // --- Tables ----------------------------------------------------------------
  // The table names (without extension) of the directory's ".DAT" files, the
  // extension matched in any case: from the disk folder, or from the
  // in-memory files for "Memory".
  void GetTableNames(std::vector<std::string>& list);
  // The data file of the name, with ".DAT" forced as its extension, exists
  // (letter case does not matter on disk).
  bool TableExists(std::string_view name, bool inMemory);
  // The first free name of the form <five digits of the thread id><counter>.DAT.
  std::string MakeTempTableName(bool inMemory);

  // Creates the table's files from the definition. The new table is open
  // exclusively with an open count of 1 (closed with CloseTable). -11013
  // when the name is in use here; a failed creation leaves nothing listed
  // and no files behind.
  int32_t CreateTable(std::string_view name, const TTableDefinition& definition, bool inMemory,
                      bool temporary, TDataTable*& table);
  // Opens (or shares) the table. A table in use here is shared when neither
  // it nor the request is exclusive, or when a clone of a cursor asks for it
  // (SharedClone); a table held only by a transaction is shared unless the
  // request is exclusive and the table is not. Otherwise -11013. ForRepair
  // opens the files of a table not yet open here for a verify or repair.
  int32_t OpenTable(std::string_view name, const TOpenTableOptions& options, TDataTable*& table);
  // One opener less; the object goes once no opener and no transaction
  // holds it. -11010 for a table that is not in this directory. A final
  // close whose write-out fails keeps the table open and listed, held by the
  // directory: the caller may close it again, and otherwise the next create,
  // open, rename or delete of that table writes it out and closes it first
  // (raising the write error again while it still fails), so a table whose
  // opener has gone is never refused as in use. A close that fails after its
  // files were let go frees the table and raises the error.
  int32_t CloseTable(TDataTable* table, const TCloseTableOptions& options = {});
  // Renames (or, asBackup, moves to ".DBK", ".IBK", ".BBK") a table that is
  // not open here (-11013 otherwise). A rename onto an existing table is
  // refused with ORDO_TABLEEXISTS before any file moves.
  int32_t RenameTable(std::string_view oldName, std::string_view newName, bool asBackup,
                      bool inMemory);
  // Deletes a table that is not open here (-11013 otherwise).
  int32_t DeleteTable(std::string_view name, bool inMemory);

  // --- Recovery notes (recovery_note.h) ---------------------------------------
  // Before a table of a local disk directory is tested, opened, created,
  // deleted, renamed or its header read: a recovery note beside it held by a
  // live process raises 11013; one left by a dead process is carried out
  // first. Nothing for in-memory and remote tables.
  void CheckRecoveryNote(std::string_view name, bool inMemory);

  // The listed table object of that name and kind, or nullptr.
  TDataTable* FindTable(std::string_view name, bool inMemory) const;
  size_t GetTableCount() const { return tables_.size(); }
  TDataTable* GetTable(size_t index) const { return tables_[index].get(); }

  // --- Transactions ------------------------------------------------------------
  // Starts a transaction on every listed table; nothing when one is active.
  // When a table cannot start, every table is rolled back and the error
  // raised.
  void StartTransaction(bool localOnly = false);
  // Write-locks every table (last to first), writes every table's buffered
  // changes, then ends each table's transaction (EndTransaction) or keeps
  // it buffering with its transaction lock (InTransaction stays set). The
  // write-out is all or nothing across the tables: each shared table writes
  // through its journal, and with two or more the journals are tied to one
  // commit record (commit_record.h), so a kill anywhere leaves every table
  // as before the commit or every table committed. A failed lock, or a
  // failed write before any table byte changed, leaves every table and the
  // directory in the transaction with no write lock held: the caller rolls
  // back or commits again. A write that fails after a table byte changed
  // puts every table back from its journal and ends the transaction rolled
  // back; the failure is raised. Tables held only by the transaction are
  // closed once it ends (TCommitOptions: ForceFlush, LocalOnly).
  void CommitTransaction(const TCommitOptions& options = {});
  // Drops every table's buffered changes and ends the transaction, even
  // when a table fails; the first error is raised afterwards.
  void RollbackTransaction(bool localOnly = false);

 private:
  using TTableList = std::vector<std::unique_ptr<TDataTable>>;

  // What depends on where the tables live, chosen when the directory is
  // made (TLocalRole in data_directory.cpp, TRemoteRole in
  // data_directory_remote.cpp).
  class TRole {
   public:
    explicit TRole(TDataDirectory& directory) : d_(directory) {}
    virtual ~TRole() = default;
    // At Destroy, before the tables go: a local directory rolls its
    // transaction back (closing the tables only it held).
    virtual void Release(platform::TFirstError& first) = 0;
    virtual void GetTableNames(std::vector<std::string>& list) = 0;
    virtual bool TableExists(std::string_view name, bool inMemory) = 0;
    virtual void CheckRecoveryNote(std::string_view name, bool inMemory) = 0;
    // The server's start, commit and rollback of its transaction (nothing
    // for a local directory, whose tables are the whole of it).
    virtual void StartTransaction() = 0;
    virtual void CommitTransaction(const TCommitOptions& options) = 0;
    virtual void RollbackTransaction() = 0;

   protected:
    TDataDirectory& d_;
  };
  class TLocalRole;
  class TRemoteRole;
  static std::unique_ptr<TRole> MakeRemoteRole(TDataDirectory& directory);
  TTableList::iterator Find(std::string_view name, bool inMemory);
  TTableList::iterator Find(const TDataTable* table);
  // A table object of that name (only Exclusive, InMemory and Temporary
  // count).
  std::unique_ptr<TDataTable> NewTable(std::string_view name, const TOpenTableOptions& options);
  // Retries the final close of a table of that name and kind that the
  // directory holds after a failed write-out; raises while it fails.
  void SettleHeldClose(std::string_view name, bool inMemory);
  // Snapshot of the listed tables (transactions walk it while tables close).
  std::vector<TDataTable*> TableSnapshot() const;
  // After the commit's write locks: the open journal phases of two or more
  // tables, to be tied to a commit record once a second of them writes
  // (null with fewer).
  std::unique_ptr<TCommitTie> TieCommitJournals(const std::vector<TDataTable*>& tables,
                                                   bool forceFlush);

  TDataSession& session_;
  std::string databaseName_;
  std::string directoryPath_;
  uint32_t remoteHandle_ = 0;
  uint16_t referenceCount_ = 0;
  bool inTransaction_ = false;
  bool destroyed_ = false;
  TTableList tables_;
  // Tables whose final close failed to write out, with the close's discard
  // flag for temporary tables; each is listed in tables_ with open count 1.
  struct THeldClose {
    TDataTable* Table;
    bool DiscardTemporary;
  };
  std::vector<THeldClose> heldCloses_;
  std::vector<TDataCursor*> cursors_;
  std::vector<TQueryStatement*> queries_;
  std::unique_ptr<TRole> role_;
};

// The key under which a table name is matched: trimmed, with ".DAT" forced,
// upper-cased (ASCII).
std::string TableKey(std::string_view name);

}  // namespace ordo
