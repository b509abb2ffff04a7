// Legacy LZRW1-KH blocks: hand-built blocks decode to their bytes, and
// malformed ones are refused without reading or writing past a buffer (the
// buffers here are exactly as large as the block and the room given, so the
// sanitizer sees any overrun).
#include "app/maint/lzrw1kh.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/maint/testing/archive_builder.h"

namespace marvolen {
namespace {

using test::TLzrw1KhBlock;

// Decodes Block into exactly Capacity bytes of room; the output, or
// "<malformed>".
std::string Decode(const std::string& block, int32_t capacity = 32783) {
  std::vector<uint8_t> in(block.begin(), block.end());
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  int32_t n = Lzrw1KhDecompress(in.data(), static_cast<int32_t>(in.size()), out.data(), capacity);
  if (n < 0) return "<malformed>";
  return std::string(out.begin(), out.begin() + n);
}

TEST(Lzrw1KhTest, HandBuiltBlocksDecode) {
  std::string twentyItems;  // 20 literals: a second control word after 16
  for (int i = 0; i < 20; ++i) twentyItems += static_cast<char>('a' + i);
  struct Case {
    const char* what;
    std::string block;
    std::string expected;
  } cases[] = {
      {"stored", TLzrw1KhBlock::Stored("raw \x80 bytes"), "raw \x80 bytes"},
      {"stored, empty", TLzrw1KhBlock::Stored(""), ""},
      {"literals", TLzrw1KhBlock().Literals("hola").Bytes(), "hola"},
      {"match", TLzrw1KhBlock().Literals("abcdef").Match(6, 6).Bytes(), "abcdefabcdef"},
      {"overlapping match repeats the pattern", TLzrw1KhBlock().Literals("ab").Match(2, 9).Bytes(),
       "ababababab"
       "a"},
      {"longest match", TLzrw1KhBlock().Literals("x").Match(1, 18).Bytes(), std::string(19, 'x')},
      {"run of count + 16", TLzrw1KhBlock().Literals("<").Run(16, 'z').Literals(">").Bytes(),
       "<" + std::string(16, 'z') + ">"},
      {"longest run", TLzrw1KhBlock().Run(4111, '-').Bytes(), std::string(4111, '-')},
      {"control word refreshed after 16 items", TLzrw1KhBlock().Literals(twentyItems).Bytes(),
       twentyItems},
      {"copy items across the refresh",
       TLzrw1KhBlock().Literals("0123456789abcde").Match(15, 3).Match(3, 3).Run(20, '.').Bytes(),
       "0123456789abcde"
       "012"
       "012" +
           std::string(20, '.')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.block), c.expected);
  }
}

TEST(Lzrw1KhTest, MalformedBlocksAreRefused) {
  std::string literals = TLzrw1KhBlock().Literals("abc").Bytes();
  std::string match = TLzrw1KhBlock().Literals("abc").Match(3, 3).Bytes();
  std::string run = TLzrw1KhBlock().Run(100, 'r').Bytes();
  std::string seventeen = TLzrw1KhBlock().Literals(std::string(17, 'q')).Bytes();
  struct Case {
    const char* what;
    std::string block;
    int32_t capacity;
  } cases[] = {
      {"empty block", "", 100},
      {"no control word", std::string("\x40\x00", 2), 100},
      {"match before the output's start", TLzrw1KhBlock().Literals("ab").Match(3, 3).Bytes(), 100},
      {"match as first item", TLzrw1KhBlock().Match(1, 3).Bytes(), 100},
      {"match cut by the block's end", match.substr(0, match.size() - 1), 100},
      {"run cut by the block's end", run.substr(0, run.size() - 2), 100},
      {"next control word cut", seventeen.substr(0, 3 + 16 + 1), 100},
      {"literal past the room", literals, 2},
      {"match past the room", match, 5},
      {"run past the room", run, 99},
      {"stored past the room", TLzrw1KhBlock::Stored("12345"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.block, c.capacity), "<malformed>");
  }
  // Exactly the room needed is enough.
  EXPECT_EQ(Decode(match, 6), "abcabc");
  EXPECT_EQ(Decode(run, 100), std::string(100, 'r'));
}

}  // namespace
}  // namespace marvolen
