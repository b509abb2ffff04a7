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
// MARVOLEN_FUZZ_ROUNDS (300 by default).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_session.h"
#include "engine/cursor/statement_callbacks.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/files/engine_error.h"
#include "platform/testing/largest_allocation.h"

namespace ordo {
namespace {

using test::Frame;
using test::LeU16;
using test::LeU32;
using test::LeU8;

// The session's reply ceiling in these rounds: small, so that a body that
// inflates past it stays small on the wire.
constexpr uint32_t kCeiling = 64 * 1024;

int Rounds() {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 300;
}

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
  void StatementPrepared(uint8_t kind, bool, bool, bool) override {
    if (kind != 1) return;
    GetReplyU32(Session);
    GetReplyText(Session);
    for (int i = 0; i < 5; ++i) GetReplyBool(Session);
  }
  TDataSession& Session;
};

// Applies one kind of damage (kind cycles through all of them).
std::string Mutate(const TSeed& seed, int kind, std::mt19937& random) {
  std::vector<std::string> frames = seed.Frames;
  std::string& frame = frames[random() % frames.size()];
  const auto setU32 = [&](size_t at, uint32_t value) { frame.replace(at, 4, LeU32(value)); };
  switch (kind % 8) {
    case 0:  // flipped bytes
      for (int n = 1 + random() % 6; n > 0; --n) {
        frame[random() % frame.size()] ^= static_cast<char>(1 + random() % 255);
      }
      break;
    case 1: {  // a total length of its own
      const uint32_t totals[] = {0,
                                 9,
                                 10,
                                 0xFFFFFFFF,
                                 kCeiling + 1,
                                 static_cast<uint32_t>(random() % (2 * frame.size() + 20))};
      setU32(0, totals[random() % std::size(totals)]);
      break;
    }
    case 2:  // a body length that disagrees
      setU32(6, static_cast<uint32_t>(frame.size() - 10 + 1 + random() % 40));
      break;
    case 3:  // a body past the ceiling (compressed: once inflated)
      frame = Frame(0, {std::string(kCeiling, 'z')}, seed.Compressed);
      break;
    case 4:  // an unknown or misplaced callback sub-code
      frame = Callback(static_cast<uint16_t>(random() % 40), {LeU16(5), "texto", LeU8(1)},
                       seed.Compressed);
      break;
    case 5:  // a parameter count past the body
      if (frame.size() >= 14) setU32(10, static_cast<uint32_t>(random()));
      break;
    case 6:  // garbage after the frames
      frames.push_back(std::string(1 + random() % 64, static_cast<char>(random())));
      break;
    default:  // the stream cut anywhere
      break;
  }
  std::string stream;
  for (const std::string& f : frames) stream += f;
  if (kind % 8 == 7) stream.resize(random() % stream.size());
  return stream;
}

TEST(RemoteFuzzTest, DamagedReplyStreamsEndInAResultOrAnEngineErrorWithinTheCeiling) {
  const std::vector<TSeed> seeds = Seeds();
  std::mt19937 random(20240611);
  const int rounds = Rounds();
  int errors = 0;
  for (int round = 0; round < rounds; ++round) {
    const TSeed& seed = seeds[random() % seeds.size()];
    const std::string stream = Mutate(seed, round, random);
    SCOPED_TRACE("round " + std::to_string(round));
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
      ++errors;
    }
    EXPECT_LE(watch.Stop(), kCeiling);
    f.Session.Disconnect();
    f.Server.Finish();
  }
  // The damage is seen: most rounds end in an engine error.
  EXPECT_GT(errors, rounds / 2);
}

}  // namespace
}  // namespace ordo
