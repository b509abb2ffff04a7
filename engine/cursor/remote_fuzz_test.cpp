// Mutated reply streams into the session's reply reading and callback loop:
// golden streams (a plain reply, callbacks before the reply, a compressed
// reply, an error reply, an SQL statement's callbacks and reply) with
// flipped bytes, frames cut short, total lengths
// of 0, 9, 10 and 2^32 - 1, body lengths that disagree, bodies that inflate
// past the ceiling and unknown callback sub-codes. Whatever the bytes, the
// request ends in a reply code or an engine error, never a crash, and
// nothing is allocated beyond the session's reply ceiling.
//
// This binary replaces the global allocation functions to see the largest
// single request made while the client works. The number of rounds is
// MARVOLEN_FUZZ_ROUNDS (300 by default). The damages are the test kit's
// (frame_damage.h).
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_session.h"
#include "engine/cursor/statement_callbacks.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "engine/cursor/testing/frame_damage.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/files/engine_error.h"
#include "platform/testing/largest_allocation.h"

namespace ordo {
namespace {

using test::Frame;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::TFrameDamage;

// The session's reply ceiling in these rounds: small, so that a body that
// inflates past it stays small on the wire.
constexpr uint32_t kCeiling = 64 * 1024;

std::string Callback(uint16_t subCode, std::vector<std::string> items, bool compressed) {
  items.insert(items.begin(), LeU16(subCode));
  return Frame(ORDO_REMOTECALLBACK, items, compressed);
}

// One golden reply stream: the frames a server sends for one request.
struct TSeed {
  bool Compressed;
  std::vector<std::string> Frames;
};

std::vector<TSeed> Seeds() {
  std::vector<TSeed> seeds;
  for (bool c : {false, true}) {
    seeds.push_back({c, {Frame(0, {LeU32(3), "Temas", std::string(200, 'r')}, c)}});
    seeds.push_back({c,
                     {Callback(scRepairProgress, {"Paso", LeU16(40)}, c),
                      Callback(scDataLost, {LeU8(1), "PRECIO", LeU8(1), LeU8(0)}, c),
                      Callback(scRecordFilter, {std::string(40, 'x'), LeU32(7)}, c),
                      Callback(scStatementProgress, {LeU16(1), LeU16(2)}, c),
                      Callback(scPassword, {}, c), Frame(0, {LeU32(1)}, c)}});
    seeds.push_back(
        {c, {Frame(ORDO_KEYVIOL, {"ana", "Examenes", "Temas", "CODTEMA", "Primary", "dup"}, c)}});
    // An SQL statement's exchange: a password, progress, each statement of
    // the text prepared (a SELECT's with the result's identity after its
    // flags), a value for the caller, then the execute's reply.
    seeds.push_back(
        {c,
         {Callback(scStatementPassword, {}, c),
          Callback(scStatementProgress, {LeU16(30), LeU16(0)}, c),
          Callback(scStatementFinished, {LeU8(3), LeU8(0), LeU8(0), LeU8(0)}, c),
          Callback(scStatementFinished,
                   {LeU8(1), LeU8(1), LeU8(0), LeU8(1), LeU32(57), "Resultado", LeU8(0), LeU8(0),
                    LeU8(0), LeU8(1), LeU8(0)},
                   c),
          Callback(scStatementEvent, {LeU16(9)}, c), Frame(0, {LeU32(1), "Temas"}, c)}});
  }
  return seeds;
}

// Serves every callback with a handler, so the record filter's items are
// read, and reads a prepared SELECT's result identity as a statement does.
struct TFuzzCallbacks : TStatementServerCallbacks {
  explicit TFuzzCallbacks(TDataSession& session) : Session(session) {}
  bool HasRecordFilter() const override { return true; }
  bool FilterRecord(std::span<const uint8_t> record, uint32_t) override {
    return !record.empty() && record[0] == 'x';
  }
  bool StatementPasswordRequested() override { return true; }
  void StatementProgress(uint16_t percent, bool& abort) override { abort = percent > 50; }
  void StatementPrepared(uint8_t kind, const TPreparedResultFlags&) override {
    if (kind != 1) return;
    GetReplyU32(Session);
    GetReplyText(Session);
    for (int i = 0; i < 5; ++i) GetReplyBool(Session);
  }
  TDataSession& Session;
};

TEST(RemoteFuzzTest, DamagedReplyStreamsEndInAResultOrAnEngineErrorWithinTheCeiling) {
  const std::vector<TSeed> seeds = Seeds();
  const int rounds = test::FuzzRounds(300);
  const int errors = test::RunFuzzRounds(rounds, 20240611, [&](int round, std::mt19937& random) {
    const TSeed& seed = seeds[random() % seeds.size()];
    const test::TFrameDamages damages{
        .Kinds = {TFrameDamage::FlippedBytes, TFrameDamage::TotalLength,
                  TFrameDamage::BodyLengthDisagrees, TFrameDamage::BodyPastCeiling,
                  TFrameDamage::UnknownCallback, TFrameDamage::CountPastBody,
                  TFrameDamage::GarbageAfter, TFrameDamage::StreamCut},
        .Ceiling = kCeiling,
        .Compressed = seed.Compressed};
    const std::string stream = damages.Apply(seed.Frames, round, random);
    test::TRemoteFixture f;
    f.Session.NoCompression = !seed.Compressed;
    f.Session.MaxReplySize = kCeiling;
    f.Session.RemoteTimeout = 2;
    f.Server.StepTimeoutMs = 3000;
    f.ScriptConnect().ReceiveAny().Send(stream).Close();
    f.Server.Start();
    f.Session.Connect();
    TFuzzCallbacks callbacks(f.Session);
    platform::test::TLargestAllocation watch;
    bool error = false;
    try {
      // A request that is never repeated: the stream is all the server says.
      f.Session.SetRequestCode(REQUEST_REPAIRTABLE);
      f.Session.BeginRequest();
      PutRequestU32(f.Session, 1);
      f.Session.FinishRequest();
      f.Session.SendRequest(callbacks);
      f.Session.CheckReplyError();
      GetReplyU32(f.Session);
      GetReplyText(f.Session);
    } catch (const EOrdoEngineError&) {
      error = true;
    }
    EXPECT_LE(watch.Stop(), kCeiling);
    f.Session.Disconnect();
    f.Server.Finish();
    return error;
  });
  // The damage is seen: most rounds end in an engine error.
  EXPECT_GT(errors, rounds / 2);
}

}  // namespace
}  // namespace ordo
