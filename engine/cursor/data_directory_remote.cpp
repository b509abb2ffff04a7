// A remote directory (TDataDirectory::TRemoteRole): a database of the
// table server, known by its name and the handle its open reply gave. Its
// table names and tests and its transactions are requests, each the
// directory's handle first; the server keeps its tables' recovery notes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"

namespace ordo {

class TDataDirectory::TRemoteRole final : public TDataDirectory::TRole {
 public:
  using TRole::TRole;

  // The server's transaction is the directory's: the tables here only
  // keep their books.
  void Release(platform::TFirstError&) override {}

  void GetTableNames(std::vector<std::string>& list) override {
    TDataSession& session = d_.session_;
    BeginRequest(REQUEST_GETTABLENAMES);
    SendRequest();
    // Each name is a parameter of the reply: a count that promises more
    // names than the reply holds ends in 15002 at the first missing one.
    const uint32_t count = GetReplyU32(session);
    for (uint32_t i = 0; i < count; ++i) list.push_back(GetReplyText(session));
  }

  bool TableExists(std::string_view name, bool inMemory) override {
    TDataSession& session = d_.session_;
    BeginRequest(REQUEST_TABLEEXISTS);
    PutRequestText(session, name);
    PutRequestU8(session, inMemory);
    SendRequest();
    return GetReplyBool(session);
  }

  void CheckRecoveryNote(std::string_view, bool) override {}

  void StartTransaction() override {
    BeginRequest(REQUEST_STARTTXN);
    SendRequest();
  }

  void CommitTransaction(const TCommitOptions& options) override {
    BeginRequest(REQUEST_COMMITTXN);
    PutRequestU8(d_.session_, options.EndTransaction);
    PutRequestU8(d_.session_, options.ForceFlush);
    SendRequest();
  }

  void RollbackTransaction() override {
    BeginRequest(REQUEST_ROLLBACKTXN);
    SendRequest();
  }

 private:
  // EnsureConnected, the code and the handle as the first parameter; then
  // the caller's parameters and SendRequest, which sends, waits and raises
  // the reply's error.
  void BeginRequest(uint16_t code) {
    TDataSession& session = d_.session_;
    session.EnsureConnected();
    session.SetRequestCode(code);
    session.BeginRequest();
    PutRequestU32(session, d_.remoteHandle_);
  }
  void SendRequest() {
    TDataSession& session = d_.session_;
    session.FinishRequest();
    session.SendAndReceive();
    session.CheckReplyError();
  }
};

std::unique_ptr<TDataDirectory::TRole> TDataDirectory::MakeRemoteRole(TDataDirectory& directory) {
  return std::make_unique<TRemoteRole>(directory);
}

}  // namespace ordo
