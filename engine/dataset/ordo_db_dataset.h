#pragma once
// TOrdoDBDataSet: a dataset bound to a database and a session by name. While
// any of its 16 database-use flags is set it holds the database (opened
// through its session, counted there, and listing the dataset): flag 0
// while the cursor is open, 3 around header reads, existence checks and
// maintenance, 4 while field definitions are read from a closed table, 5
// while index definitions are read. Clearing the last flag gives the
// database back (a database that does not keep its connection then
// closes).
//
// It is what its database and session see of a dataset (TDatabaseUser):
// Close, and SessionName read, written or assigned without notice.

#include <cstdint>
#include <string>

#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_dataset.h"

namespace ordo {

class TOrdoSession;

class TOrdoDBDataSet : public TOrdoDataSet, public TDatabaseUser {
 public:
  explicit TOrdoDBDataSet(tk::TComponent* owner);
  ~TOrdoDBDataSet() override;

  // TDatabaseUser.
  void Close() override { tk::TDataSet::Close(); }
  const std::string& GetSessionName() const override { return sessionName_; }
  void SetSessionName(const std::string& name) override;
  void AssignSessionName(const std::string& name) override { sessionName_ = name; }

  const std::string& GetDatabaseName() const noexcept { return databaseName_; }
  virtual void SetDatabaseName(const std::string& name);
  // The database in use (nullptr while no flag is set).
  TOrdoDatabase* Database() const noexcept { return database_; }
  // The session of the database in use, or the one SessionName names.
  TOrdoSession& DBSession() const;
  uint16_t DBFlags() const noexcept { return dbFlags_; }
  virtual void SetDBFlag(uint8_t flag, bool value);

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

 private:
  uint16_t dbFlags_ = 0;
  TOrdoDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
};

}  // namespace ordo
