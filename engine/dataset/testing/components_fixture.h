#pragma once
// The test kit of the dataset components: the unit's start and end around a
// fresh folder, tables made in it through a database component, and a
// recording double of a dataset bound to a database.
//
// TComponentsFixture starts the components (TDatasetComponentsScope) and
// gives a fresh temporary folder; its end frees every session, which stops
// the engine. Tables are created through the engine directory of an open
// database and closed again, so no handle stays open.
//
// TRecordingDataSet stands for a table component: Open binds it to its
// database the way a dataset does (the session named SessionName opens the
// database DatabaseName for the owner, and the dataset joins its list);
// Close leaves the list and releases the database; every call the database
// and the session make on it is logged.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/testing/table_layout.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/component.h"

namespace ordo::test {

class TComponentsFixture {
 public:
  TComponentsFixture() = default;
  const std::string& FolderPath() const { return folder_.Path(); }
  std::string Path(std::string_view name) const { return folder_.File(name); }

 private:
  TDatasetComponentsScope scope_;
  platform::test::TTempFolder folder_;
};

// Creates the table in the open database's directory and closes it.
void CreateTableIn(TOrdoDatabase& database, std::string_view name, const TTableLayout& layout);

class TRecordingDataSet : public tk::TComponent, public TDatabaseUser {
 public:
  explicit TRecordingDataSet(tk::TComponent* owner) : tk::TComponent(owner) {}
  ~TRecordingDataSet() override;

  std::string DatabaseName;
  // Runs inside Close before the dataset leaves its database.
  std::function<void(TRecordingDataSet&)> OnClose;
  std::vector<std::string> Log;

  void Open();
  bool Active() const { return database_ != nullptr; }
  TOrdoDatabase* Database() const { return database_; }

  void Close() override;
  const std::string& GetSessionName() const override { return sessionName_; }
  void SetSessionName(const std::string& name) override;
  void AssignSessionName(const std::string& name) override;

 private:
  TOrdoDatabase* database_ = nullptr;
  std::string sessionName_;
};

}  // namespace ordo::test
