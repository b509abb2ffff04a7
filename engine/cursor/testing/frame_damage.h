#pragma once
// Damaged reply streams for the fuzz tests of the remote client: a golden
// stream (the frames a server sends for one request, built with Frame) has
// one of its frames damaged in one way, chosen by the round, and comes back
// as the bytes to send. Also the rounds' count and loop the fuzz tests share.
//
//   const TFrameDamages damages{
//       .Kinds = {TFrameDamage::FlippedBytes, TFrameDamage::StreamCut}, .Ceiling = 64 * 1024};
//   const int errors =
//       RunFuzzRounds(FuzzRounds(300), 20240611, [&](int round, std::mt19937& random) {
//         const std::string stream = damages.Apply(seed.Frames, round, random);
//         ... send it, run the request; true when it ended in an engine error ...
//       });
//
// The damages draw from the caller's generator, so a fixed seed gives the
// same streams run after run.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ordo::test {

// How one frame of the stream is damaged (the header is the frame's first
// ten bytes: total length u32, code u16, body length u32).
enum class TFrameDamage {
  FlippedBytes,         // one to six bytes flipped anywhere, the header too
  FlippedBodyBytes,     // one to six bytes of the body flipped
  TotalLength,          // a total length of 0, 9, 10, 2^32 - 1, the ceiling + 1 or random
  BodyLengthDisagrees,  // a body length larger than the body
  BodyPastCeiling,      // the frame replaced by one whose body is past the ceiling
                        // (once inflated, when compressed)
  UnknownCallback,      // the frame replaced by a callback of a random sub-code below 40
  CountPastBody,        // the first parameter's count random (mostly past the body)
  CountOfItsOwn,        // a parameter's count, somewhere in the body, one of the
                        // descriptor's edges (767, 768, 769), 0, 1, 2, 2^16 - 1,
                        // 2^32 - 1 or random
  SmallNumbersLarge,    // 16-bit numbers through the body (counts, lengths) made random
  CutShort,             // the frame cut short with a header that agrees
  GarbageAfter,         // random bytes after the last frame
  StreamCut,            // the joined stream cut anywhere
};

// The damages a fuzz test cycles through, round after round.
struct TFrameDamages {
  std::vector<TFrameDamage> Kinds;
  // The reply ceiling of the session under test.
  uint32_t Ceiling = 64 * 1024;
  // Whether replacement frames are compressed (the session's setting).
  bool Compressed = false;

  // The frames joined, one of them (chosen at random) damaged with the
  // round's kind (Kinds[round % size]).
  std::string Apply(std::vector<std::string> frames, int round, std::mt19937& random) const;
};

// Damages one frame of frames (chosen at random) and answers the stream.
std::string DamageStream(std::vector<std::string> frames, TFrameDamage damage, uint32_t ceiling,
                         bool compressed, std::mt19937& random);

// The number of rounds of a fuzz test: MARVOLEN_FUZZ_ROUNDS when it is a
// positive number (larger runs by hand), else the test's bounded count.
int FuzzRounds(int boundedCount);

// Runs rounds of a fuzz test, each under a gtest trace of its number, with
// one generator seeded once; round answers true when it ended in an engine
// error. Answers how many did.
int RunFuzzRounds(int rounds, uint32_t seed,
                  const std::function<bool(int round, std::mt19937& random)>& round);

}  // namespace ordo::test
