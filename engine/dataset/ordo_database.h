#pragma once
// TOrdoDatabase: a named database of one session component, bound to one
// engine directory (TDataDirectory): a folder of tables (Directory), the
// in-memory database "Memory", or a server database (RemoteDatabase).
// Datasets name it by DatabaseName; it opens the engine directory, counts
// the OpenDatabase calls of its session not yet matched by CloseDatabase,
// closes its datasets before it lets the directory go, and carries the
// directory's transactions.
//
// TDatabaseUser is what a database and a session see of a dataset bound to
// them (the table and query components implement it): its Close, and its
// SessionName, read, written through its property writer, or assigned
// without any property-change processing.
//
// Invariants:
//  - Open: Directory() is not null; closed: it is null and the reference
//    count is 0.
//  - A database whose HandleShared is set may borrow the directory of
//    another open database of the same name and session; the borrower holds
//    its own counted reference to that directory (OpenDataDirectory with
//    the lender's name and path), released when it closes, so the lender
//    may close first.
//  - Closing closes every dataset of the list (last first) before the
//    engine directory is released.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/component.h"

namespace ordo {

class TDataDirectory;
class TOrdoSession;

class TDatabaseUser {
 public:
  // Closes the dataset; it removes itself from its database's list (and
  // releases the database) as it closes.
  virtual void Close() = 0;
  virtual const std::string& GetSessionName() const = 0;
  // The property writer (the dataset must be closed).
  virtual void SetSessionName(const std::string& name) = 0;
  // Stores the name without any property-change processing.
  virtual void AssignSessionName(const std::string& name) = 0;

 protected:
  ~TDatabaseUser() = default;
};

inline constexpr std::string_view kDatabaseNameMissing = "Database name is missing.";
inline constexpr std::string_view kDatabaseNameExists = "Database name %s already exists.";
inline constexpr std::string_view kDatabaseNameInvalid = "Database name %s is not valid.";
inline constexpr std::string_view kDatabaseOpen =
    "Cannot perform this operation on an open database.";
inline constexpr std::string_view kDatabaseClosed =
    "Cannot perform this operation on a closed database.";
inline constexpr std::string_view kTransactionActive =
    "Database %s already has an active transaction.";
inline constexpr std::string_view kNoTransaction = "Database %s has no active transaction.";

// The name is a folder path rather than a database name: empty, or holding
// '/', '\' or ':'.
bool IsPathName(std::string_view name);

class TOrdoDatabase : public tk::TComponent {
 public:
  explicit TOrdoDatabase(tk::TComponent* owner);
  ~TOrdoDatabase() override;

  // --- Properties --------------------------------------------------------------
  bool GetConnected() const { return directory_ != nullptr; }
  void SetConnected(bool value);
  const std::string& GetDatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& GetDirectory() const { return directoryPath_; }
  void SetDirectory(const std::string& path);
  const std::string& GetRemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& name);
  bool GetHandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  bool GetKeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  const std::string& GetSessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  std::string GetEngineVersion() const;
  void SetEngineVersion(const std::string&) {}  // read-only
  tk::TNotifyEvent BeforeConnect;

  // --- State -----------------------------------------------------------------------
  TOrdoSession* GetSession() const { return session_; }
  // The engine directory (nullptr while closed).
  TDataDirectory* Directory() const { return directory_; }
  bool IsTemporary() const { return temporary_; }
  bool IsBorrowed() const { return borrowed_; }
  int32_t GetReferenceCount() const { return referenceCount_; }
  bool GetInTransaction() const;

  // --- Opening and closing ---------------------------------------------------------
  void Open();
  void Close();
  // Finds the session named SessionName and moves the database to it; with
  // activate the session must exist and becomes active.
  void ValidateSession(bool activate);
  // Raises when another database of the session holds the name (a
  // temporary one nobody uses is freed instead).
  void CheckDuplicateName(const std::string& name);

  // --- Datasets ----------------------------------------------------------------------
  void AddDataSet(TDatabaseUser* dataset);
  void RemoveDataSet(TDatabaseUser* dataset);
  int32_t DataSetCount() const { return static_cast<int32_t>(datasets_.size()); }
  TDatabaseUser* DataSets(int32_t index) const;
  void CloseDataSets();

  // --- Transactions -----------------------------------------------------------------
  virtual void Commit(bool forceFlush);
  virtual void Rollback();
  virtual void StartTransaction();

 protected:
  void Loaded() override;

 private:
  friend class TOrdoSession;

  void CheckActive() const;
  void CheckNotOpen() const;
  void SetSession(TOrdoSession* session);

  std::vector<TDatabaseUser*> datasets_;
  bool temporary_ = false;
  bool streamedConnected_ = false;
  bool borrowed_ = false;
  bool closing_ = false;  // inside Close: a temporary database is not freed under it
  int32_t referenceCount_ = 0;
  TDataDirectory* directory_ = nullptr;
  TOrdoSession* session_ = nullptr;

  std::string databaseName_;
  std::string directoryPath_;
  std::string remoteDatabase_;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  std::string sessionName_;
};

}  // namespace ordo
