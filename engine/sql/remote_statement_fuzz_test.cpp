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
// MARVOLEN_FUZZ_ROUNDS (200 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/files/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/remote_statement_script.h"
#include "platform/testing/largest_allocation.h"

namespace ordo::sql {
namespace {

using ordo::test::Join;
using ordo::test::LeU16;
using ordo::test::LeU32;
using ordo::test::LeU8;
using test::TRemoteParam;
using test::TRemoteParams;
using test::TRemoteStatementScript;

// The reply ceiling: a result's header images and a full field list fit.
constexpr uint32_t kCeiling = 1024 * 1024;

int Rounds() {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 200;
}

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

// Damages one frame of the frames (kind cycles through the damages).
std::string Mutate(std::vector<std::string> frames, int kind, std::mt19937& random) {
  std::string& frame = frames[random() % frames.size()];
  const auto setU32 = [&](size_t at, uint32_t value) {
    if (at + 4 <= frame.size()) frame.replace(at, 4, LeU32(value));
  };
  switch (kind % 6) {
    case 0:  // flipped bytes
      for (int n = 1 + random() % 6; n > 0; --n) {
        frame[10 + random() % (frame.size() - 10)] ^= static_cast<char>(1 + random() % 255);
      }
      break;
    case 1: {  // a parameter's count of its own somewhere in the body
      const uint32_t counts[] = {
          0, 1, 2, 767, 768, 769, 0xFFFF, 0xFFFFFFFF, static_cast<uint32_t>(random())};
      size_t at = 10;
      // Walk to a random parameter.
      for (int skip = random() % 12; skip > 0 && at + 4 <= frame.size(); --skip) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(frame[at + i]);
        if (at + 4 + uint64_t{n} > frame.size()) break;
        at += 4 + n;
      }
      setU32(at, counts[random() % std::size(counts)]);
      break;
    }
    case 2:  // a small number (a field count, a length) made large
      for (size_t at = 10; at + 6 <= frame.size(); at += 1 + random() % 64) {
        if (random() % 4 == 0) frame.replace(at + 4, 2, LeU16(static_cast<uint16_t>(random())));
      }
      break;
    case 3:  // a frame cut short
      frame.resize(10 + random() % (frame.size() - 10));
      frame.replace(0, 4, LeU32(static_cast<uint32_t>(frame.size())));
      frame.replace(6, 4, LeU32(static_cast<uint32_t>(frame.size() - 10)));
      break;
    case 4:  // garbage after the frames
      frames.push_back(std::string(1 + random() % 64, static_cast<char>(random())));
      break;
    default:  // the stream cut anywhere
      break;
  }
  std::string stream;
  for (const std::string& f : frames) stream += f;
  if (kind % 6 == 5) stream.resize(random() % stream.size());
  return stream;
}

TEST(RemoteStatementFuzzTest, DamagedRepliesEndInAnEngineErrorWithinTheCeiling) {
  std::mt19937 random(20261214);
  const int rounds = Rounds();
  int errors = 0;
  std::vector<TSeed> seeds;
  // One engine fixture at a time.
  for (const int64_t version : {kServerVersion306, kServerVersion309}) {
    const TRemoteStatementScript s(version);
    for (TSeed& seed : SeedsOf(s)) seeds.push_back(std::move(seed));
  }
  for (int round = 0; round < rounds; ++round) {
    const TSeed& seed = seeds[random() % seeds.size()];
    const bool executeFuzzed = !seed.Execute.empty() && random() % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round));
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
      server.Send(Mutate(rest, round, random));
    } else {
      server.Send(Mutate(seed.Prepare, round, random));
    }
    server.Close();
    s.Server.Start();
    auto statement = s.NewStatement();
    statement->RequestLive = seed.Live;
    statement->SetPasswordCallback([](TQueryStatement&) { return true; });
    platform::test::TLargestAllocation watch;
    try {
      statement->Prepare("SELECT * FROM Origen");
      TDataCursor* cursor = nullptr;
      statement->Execute(cursor);
      if (cursor != nullptr) cursor->GetFieldCount();
    } catch (const EOrdoEngineError&) {
      ++errors;
    }
    EXPECT_LE(watch.Stop(), kCeiling);
    // The free finds nothing to reach and is dropped quickly.
    s.Session.Disconnect();
    s.Session.RemotePort = 1;
    EXPECT_NO_THROW(statement.reset());
    s.Server.Finish();
  }
  EXPECT_GT(errors, rounds / 2);
}

}  // namespace
}  // namespace ordo::sql
