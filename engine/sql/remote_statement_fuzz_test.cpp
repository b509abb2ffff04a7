// Mutated server replies into a remote statement: golden prepare and
// execute replies (canned and live results, field descriptors, a 3.09
// position refresh) and the statement callbacks before them (a password,
// progress, a SELECT prepared with its result, a value for the caller),
// with flipped bytes, counts and lengths of their own, frames cut short and
// garbage after them. Whatever the bytes, Prepare and Execute end in an
// engine error or a result, never a crash, and nothing is allocated beyond
// the session's reply ceiling.
//
// This binary replaces the global allocation functions to see the largest
// single request made while the statement works. The number of rounds is
// MARVOLEN_FUZZ_ROUNDS (200 by default). The damages are the test kit's
// (engine/cursor/testing/frame_damage.h).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/frame_damage.h"
#include "engine/files/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/remote_statement_script.h"
#include "platform/testing/largest_allocation.h"

namespace ordo::sql {
namespace {

using ordo::test::Join;
using ordo::test::LeU16;
using ordo::test::TFrameDamage;
using test::TRemoteStatementScript;

// The reply ceiling: a result's header images and a full field list fit.
constexpr uint32_t kCeiling = 1024 * 1024;

// One golden exchange: the frames the server sends for a prepare, and for
// the execute after it (empty: the prepare alone is fuzzed).
struct TSeed {
  int64_t Version;
  bool Live;
  std::vector<std::string> Prepare;
  std::vector<std::string> Execute;
};

// The seeds of one server version (the script's).
std::vector<TSeed> SeedsOf(const TRemoteStatementScript& s) {
  const ordo::test::TPosition first = ordo::test::PhysicalPosition(1, 3);
  const std::vector<std::string> fields{s.TableFields()[0], s.TableFields()[2]};
  const int64_t version = s.Version();
  std::vector<TSeed> seeds;
  if (version >= kServerVersion309) {
    // The result at preparation, the execute's position refresh, with
    // callbacks while the execute waits.
    seeds.push_back({version,
                     false,
                     {s.PrepareReply(1, false, false, false, s.CannedResult(first))},
                     {s.StatementCallback(scStatementPassword),
                      s.StatementCallback(scStatementProgress, {LeU16(50), LeU16(0)}),
                      s.StatementCallback(scStatementFinished, Join(s.Flags(1, false, false, false),
                                                                    s.CannedResult(first))),
                      s.StatementCallback(scStatementEvent, {LeU16(3)}),
                      s.ExecuteReply(0.5, 3, first.Items())}});
    seeds.push_back(
        {version, true, {s.PrepareReply(1, true, true, false, s.LiveResult(first, fields))}, {}});
  } else {
    // The result re-opened from every execute reply.
    seeds.push_back({version,
                     true,
                     {s.PrepareReply(1, true, true, false)},
                     {s.Reply(), s.ExecuteReply(0.5, 3, s.LiveResult(first, fields))}});
    seeds.push_back({version,
                     false,
                     {s.PrepareReply(1, false, false, false)},
                     {s.Reply(), s.ExecuteReply(0.5, 3, s.CannedResult(first))}});
  }
  return seeds;
}

TEST(RemoteStatementFuzzTest, DamagedRepliesEndInAnEngineErrorWithinTheCeiling) {
  const ordo::test::TFrameDamages damages{
      .Kinds = {TFrameDamage::FlippedBodyBytes, TFrameDamage::CountOfItsOwn,
                TFrameDamage::SmallNumbersLarge, TFrameDamage::CutShort, TFrameDamage::GarbageAfter,
                TFrameDamage::StreamCut},
      .Ceiling = kCeiling};
  std::vector<TSeed> seeds;
  // One engine fixture at a time.
  for (const int64_t version : {kServerVersion306, kServerVersion309}) {
    const TRemoteStatementScript s(version);
    for (TSeed& seed : SeedsOf(s)) seeds.push_back(std::move(seed));
  }
  const int rounds = ordo::test::FuzzRounds(200);
  const int errors =
      ordo::test::RunFuzzRounds(rounds, 20261214, [&](int round, std::mt19937& random) {
        const TSeed& seed = seeds[random() % seeds.size()];
        const bool executeFuzzed = !seed.Execute.empty() && random() % 2 == 0;
        TRemoteStatementScript s(seed.Version);
        s.Session.MaxReplySize = kCeiling;
        s.Session.RemoteTimeout = 2;
        s.Server.StepTimeoutMs = 3000;
        auto& server = s.ScriptCreate().ReceiveAny();
        if (executeFuzzed) {
          for (const std::string& frame : seed.Prepare) server.Send(frame);
          server.ReceiveAny();
          if (seed.Version < kServerVersion309) server.Send(seed.Execute.front()).ReceiveAny();
          std::vector<std::string> rest = seed.Execute;
          if (seed.Version < kServerVersion309) rest.erase(rest.begin());
          server.Send(damages.Apply(rest, round, random));
        } else {
          server.Send(damages.Apply(seed.Prepare, round, random));
        }
        server.Close();
        s.Server.Start();
        auto statement = s.NewStatement();
        statement->RequestLive = seed.Live;
        statement->SetPasswordCallback([](TQueryStatement&) { return true; });
        platform::test::TLargestAllocation watch;
        bool error = false;
        try {
          statement->Prepare("SELECT * FROM Origen");
          TDataCursor* cursor = nullptr;
          statement->Execute(cursor);
          if (cursor != nullptr) cursor->GetFieldCount();
        } catch (const EOrdoEngineError&) {
          error = true;
        }
        EXPECT_LE(watch.Stop(), kCeiling);
        // The free finds nothing to reach and is dropped quickly.
        s.Session.Disconnect();
        s.Session.RemotePort = 1;
        EXPECT_NO_THROW(statement.reset());
        s.Server.Finish();
        return error;
      });
  EXPECT_GT(errors, rounds / 2);
}

}  // namespace
}  // namespace ordo::sql
