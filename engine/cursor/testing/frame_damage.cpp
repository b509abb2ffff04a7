/*
 * Turns good frames into one byte stream carrying one kind of damage, and runs the loop that
 * repeats this over many rounds. Apply picks the kind from the round number and leaves the rest to
 * DamageStream, which draws the frame and the values from the caller's generator. RunFuzzRounds
 * seeds that generator once for all rounds, so adding or reordering a draw changes the later
 * streams of the same seed.
 */
#include "engine/cursor/testing/frame_damage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "engine/cursor/testing/fake_table_server.h"
#include "engine/files/engine_error.h"

namespace ordo::test {

namespace {

constexpr size_t kHeaderSize = 10;

uint32_t ReadLeU32(const std::string& bytes, size_t at) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i)
    n = n << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return n;
}

}  // namespace

std::string DamageStream(std::vector<std::string> frames, TFrameDamage damage, uint32_t ceiling,
                         bool compressed, std::mt19937& random) {
  if (frames.empty()) return {};
  std::string& frame = frames[random() % frames.size()];
  // Writes only where four bytes fit, so an offset at the frame's end changes nothing and the
  // frame never grows.
  const auto setU32 = [&](size_t at, uint32_t value) {
    if (at + 4 <= frame.size()) frame.replace(at, 4, LeU32(value));
  };
  // The body's bytes (none in a frame of a header alone).
  const size_t body = frame.size() > kHeaderSize ? frame.size() - kHeaderSize : 0;
  switch (damage) {
    case TFrameDamage::FlippedBytes:
      for (int n = 1 + random() % 6; n > 0; --n) {
        // The mask is 1 to 255, never 0, so each hit changes its byte, though two hits on one byte
        // may cancel out.
        frame[random() % frame.size()] ^= static_cast<char>(1 + random() % 255);
      }
      break;
    case TFrameDamage::FlippedBodyBytes:
      if (body == 0) break;
      for (int n = 1 + random() % 6; n > 0; --n) {
        frame[kHeaderSize + random() % body] ^= static_cast<char>(1 + random() % 255);
      }
      break;
    case TFrameDamage::TotalLength: {
      const uint32_t totals[] = {
          0,          9,           10,
          0xFFFFFFFF, ceiling + 1, static_cast<uint32_t>(random() % (2 * frame.size() + 20))};
      setU32(0, totals[random() % std::size(totals)]);
      break;
    }
    case TFrameDamage::BodyLengthDisagrees:
      // Adds 1 to 40 to the true size: a body of 8 bytes is declared as 9 to 48.
      setU32(6, static_cast<uint32_t>(body + 1 + random() % 40));
      break;
    case TFrameDamage::BodyPastCeiling:
      // The parameter alone fills the ceiling and its four-byte count goes past it: 65536 gives a
      // body of 65540 before compression.
      frame = Frame(0, {std::string(ceiling, 'z')}, compressed);
      break;
    case TFrameDamage::UnknownCallback:
      frame = Frame(ORDO_REMOTECALLBACK,
                    {LeU16(static_cast<uint16_t>(random() % 40)), LeU16(5), "texto", LeU8(1)},
                    compressed);
      break;
    case TFrameDamage::CountPastBody:
      if (frame.size() >= kHeaderSize + 4) setU32(kHeaderSize, static_cast<uint32_t>(random()));
      break;
    case TFrameDamage::CountOfItsOwn: {
      const uint32_t counts[] = {
          0, 1, 2, 767, 768, 769, 0xFFFF, 0xFFFFFFFF, static_cast<uint32_t>(random())};
      size_t at = kHeaderSize;
      // Walk to a random parameter.
      for (int skip = random() % 12; skip > 0 && at + 4 <= frame.size(); --skip) {
        const uint32_t n = ReadLeU32(frame, at);
        // Stops at a parameter that claims more than the frame holds; the 64-bit sum keeps a count
        // such as 0xFFFFFFFF from wrapping.
        if (at + 4 + uint64_t{n} > frame.size()) break;
        at += 4 + n;
      }
      setU32(at, counts[random() % std::size(counts)]);
      break;
    }
    case TFrameDamage::SmallNumbersLarge:
      for (size_t at = kHeaderSize; at + 6 <= frame.size(); at += 1 + random() % 64) {
        if (random() % 4 == 0) frame.replace(at + 4, 2, LeU16(static_cast<uint16_t>(random())));
      }
      break;
    case TFrameDamage::CutShort:
      if (body == 0) break;
      // Keeps 0 to body - 1 bytes of the body, so at least one is lost; both lengths are then
      // rewritten to match.
      frame.resize(kHeaderSize + random() % body);
      frame.replace(0, 4, LeU32(static_cast<uint32_t>(frame.size())));
      frame.replace(6, 4, LeU32(static_cast<uint32_t>(frame.size() - kHeaderSize)));
      break;
    case TFrameDamage::GarbageAfter:
      // push_back may move the frames, so the reference frame must not be used after this.
      frames.push_back(std::string(1 + random() % 64, static_cast<char>(random())));
      break;
    case TFrameDamage::StreamCut:
      break;
  }
  std::string stream;
  for (const std::string& f : frames) stream += f;
  // The remainder is below the size, so at least one byte goes and the stream may end up empty.
  if (damage == TFrameDamage::StreamCut && !stream.empty()) stream.resize(random() % stream.size());
  return stream;
}

std::string TFrameDamages::Apply(std::vector<std::string> frames, int round,
                                 std::mt19937& random) const {
  // Kinds must not be empty, or the remainder divides by zero. With two kinds, round 5 takes
  // Kinds[1].
  const TFrameDamage damage = Kinds[static_cast<size_t>(round) % Kinds.size()];
  return DamageStream(std::move(frames), damage, Ceiling, Compressed, random);
}

int FuzzRounds(int boundedCount) {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  // atoi gives 0 for text that does not start with a number, which falls back to boundedCount.
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : boundedCount;
}

int RunFuzzRounds(int rounds, uint32_t seed,
                  const std::function<bool(int round, std::mt19937& random)>& round) {
  std::mt19937 random(seed);
  int errors = 0;
  for (int n = 0; n < rounds; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    if (round(n, random)) ++errors;
  }
  return errors;
}

}  // namespace ordo::test
