/*
 * Checks the engine's compressor and its bounded decompressor against each other and against zlib
 * called directly. The round trip covers empty, tiny, random and repetitive input. The refusal
 * test packs one buffer, spoils copies of it in different ways and compares the error codes that
 * ErrorOf extracts. Those refusals share one output buffer, whose unchanged contents are checked
 * afterwards.
 */
#include "engine/files/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "engine/files/engine_error.h"

namespace ordo {
namespace {

// Returns 0 when nothing is raised. Exceptions of other types pass through and fail the test.
uint16_t ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EOrdoEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST(Compression, RoundTripsAsOneZlibStreamAtLevelNine) {
  // The fixed seed gives the same bytes on each run.
  std::mt19937 rng(11);
  std::vector<uint8_t> random(1 << 20);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> repetitive(200000);
  for (size_t i = 0; i < repetitive.size(); ++i)
    repetitive[i] = static_cast<uint8_t>("Marvolen"[i % 8]);
  const std::vector<std::vector<uint8_t>> inputs = {{}, {0x42}, random, repetitive};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    // The old contents of unpacked must be replaced, not appended to.
    std::vector<uint8_t> packed, unpacked = {9, 9, 9};
    CompressBuffer(in.data(), in.size(), packed);
    ASSERT_GE(packed.size(), 2u);
    // RFC 1950 header: deflate, and the level field says "maximum compression".
    EXPECT_EQ(packed[0] & 0x0F, 8);
    EXPECT_EQ(packed[1] >> 6, 3);
    EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
    // The bound equals the true size, so this also shows that maxSize itself is still accepted.
    DecompressBuffer(packed.data(), packed.size(), unpacked, in.size());
    EXPECT_EQ(unpacked, in);
    // zlib itself reads the stream back.
    std::vector<uint8_t> check(in.size() + 1);
    // On entry n is the capacity, on return the inflated size. The spare byte keeps the buffer
    // non-empty for the empty input.
    uLongf n = check.size();
    ASSERT_EQ(uncompress(check.data(), &n, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(n, in.size());
  }
  std::vector<uint8_t> small;
  CompressBuffer(repetitive.data(), repetitive.size(), small);
  EXPECT_LT(small.size(), 2000u);
}

TEST(Compression, RefusesDamagedTruncatedOversizedAndForeignStreams) {
  std::vector<uint8_t> in(50000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 % 251);
  std::vector<uint8_t> packed;
  CompressBuffer(in.data(), in.size(), packed);
  std::vector<uint8_t> out = {1, 2, 3};

  auto refused = [&](const std::vector<uint8_t>& stream, size_t maxSize) {
    return ErrorOf([&] { DecompressBuffer(stream.data(), stream.size(), out, maxSize); });
  };

  std::vector<uint8_t> corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x55;
  corrupt[packed.size() / 2 + 1] ^= 0xAA;
  EXPECT_EQ(refused(corrupt, in.size()), ORDO_UNCOMPRESS);

  std::vector<uint8_t> checksum = packed;
  checksum.back() ^= 1;  // Adler-32 of the data no longer matches
  EXPECT_EQ(refused(checksum, in.size()), ORDO_UNCOMPRESS);

  // Ten bytes fewer removes the four-byte checksum and the last six bytes of deflate data.
  EXPECT_EQ(refused(std::vector<uint8_t>(packed.begin(), packed.end() - 10), in.size()),
            ORDO_UNCOMPRESS);
  std::vector<uint8_t> trailing = packed;
  trailing.push_back(0);
  EXPECT_EQ(refused(trailing, in.size()), ORDO_UNCOMPRESS);

  // One byte more than the caller accepts is an error, not an allocation.
  EXPECT_EQ(refused(packed, in.size() - 1), ORDO_UNCOMPRESS);
  // With a bound of 0, the first inflated byte is already too many.
  EXPECT_EQ(refused(packed, 0), ORDO_UNCOMPRESS);

  // A raw deflate or gzip stream is not the engine's format.
  std::vector<uint8_t> gz(in.size() + 1000);
  z_stream zs{};
  // Window bits of 31 are 15 for the window size plus 16, which makes zlib write a gzip wrapper.
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  zs.next_in = in.data();
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = gz.data();
  zs.avail_out = static_cast<uInt>(gz.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  gz.resize(zs.total_out);
  deflateEnd(&zs);
  EXPECT_EQ(refused(gz, in.size()), ORDO_UNCOMPRESS);
  EXPECT_EQ(refused({}, in.size()), ORDO_UNCOMPRESS);

  // Failures leave the caller's buffer untouched, and the error carries no context.
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  try {
    DecompressBuffer(corrupt.data(), corrupt.size(), out, in.size());
  } catch (const EOrdoEngineError& e) {
    for (const auto& c : e.ContextStrings) EXPECT_EQ(c, "");
  }

  // A stream that expands enormously is stopped at the bound.
  std::vector<uint8_t> zeros(16 << 20, 0);
  std::vector<uint8_t> bomb;
  CompressBuffer(zeros.data(), zeros.size(), bomb);
  // The data is 16 MiB and the bound 1 MiB, so the output buffer stops growing at 1,048,577 bytes.
  EXPECT_EQ(refused(bomb, 1 << 20), ORDO_UNCOMPRESS);
  EXPECT_EQ(ErrorOf([&] { CompressBuffer(nullptr, 5, out); }), ORDO_COMPRESS);
}

}  // namespace
}  // namespace ordo
