// Reads mutated RTF documents: whatever the bytes, reading ends in a document
// or in ERtfError with an empty document, never a crash (the sanitizers
// watch every read and write), and the document never holds more characters
// or paragraphs than the input has bytes. The number of rounds is
// MARVOLEN_FUZZ_ROUNDS (3000 by default).
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toolkit/ui/rtf_reader.h"

namespace tk {
namespace {

int32_t Rounds() {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  const int32_t rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3000;
}

const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Times;}}"
      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}"
      "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Informaci\\'f3n}}"
      "{\\*\\generator Marvolen 1.0;}\\viewkind4\\uc1\\pard\\cf1\\b\\fs28 Informaci\\'f3n\\b0"
      "\\cf0\\fs20\\par\\par Un {\\i banco} de \\ul preguntas\\ulnone\\tab y ex\\u225?menes."
      "\\line Segunda l\\'ednea.\\par}",
      "{\\rtf1 a{\\b b{\\i c{\\ul d}e}f}g\\uc2\\u8364??\\u-10179?\\u-8704?\\par}",
      "{\\rtf1{\\pict\\wmetafile8\\picw10\\pich10 0123456789abcdef\\bin4 {}}x}"
      "{\\*\\unknown {nested} text}\\~\\-\\_\\{\\}\\\\}",
      "{\\rtf1\\trowd\\cellx1000 uno\\cell dos\\cell\\row\\emdash\\lquote q\\rquote}",
  };
  return seeds;
}

// Pieces that steer the reader into its branches.
const std::vector<std::string>& Tokens() {
  static const std::vector<std::string> tokens = {"{",
                                                  "}",
                                                  "\\",
                                                  "\\'",
                                                  "\\'e1",
                                                  "\\'g",
                                                  "\\u",
                                                  "\\u-",
                                                  "\\u65535",
                                                  "\\uc0",
                                                  "\\uc9",
                                                  "\\bin",
                                                  "\\bin1 ",
                                                  "\\bin99 ",
                                                  "\\*",
                                                  "\\fonttbl",
                                                  "\\colortbl;",
                                                  "\\red300",
                                                  "\\cf",
                                                  "\\cf999",
                                                  "\\fs",
                                                  "\\fs-5",
                                                  "\\b0",
                                                  "\\par",
                                                  "\\line",
                                                  "\\tab",
                                                  "\\plain",
                                                  "\\pict",
                                                  "\\info",
                                                  "9999999999",
                                                  "\\abcdefghijklmnopqrstuvwxyzabcdefg",
                                                  ";",
                                                  "\r\n",
                                                  "\x80",
                                                  std::string(1, '\0'),
                                                  "-",
                                                  "{\\*\\x ",
                                                  "\\~",
                                                  "{{{{{{{{"};
  return tokens;
}

void Mutate(std::string& bytes, std::mt19937& random) {
  const int32_t steps = 1 + static_cast<int32_t>(random() % 5);
  for (int32_t i = 0; i < steps; ++i) {
    const size_t at = bytes.empty() ? 0 : random() % (bytes.size() + 1);
    switch (random() % 6) {
      case 0:  // flip a byte
        if (at < bytes.size()) bytes[at] = static_cast<char>(random() & 0xFF);
        break;
      case 1:  // insert a token
        bytes.insert(at, Tokens()[random() % Tokens().size()]);
        break;
      case 2:  // cut the end off
        bytes.resize(at);
        break;
      case 3:  // drop a stretch
        bytes.erase(at, random() % 16);
        break;
      case 4: {  // repeat a stretch
        const std::string piece = bytes.substr(at, random() % 32);
        bytes.insert(at, piece);
        break;
      }
      default:  // deep nesting
        bytes.insert(at, std::string(random() % 400, '{'));
        break;
    }
  }
}

TEST(RtfReaderFuzz, MutatedDocumentsReadOrFailCleanlyWithinTheirBounds) {
  std::mt19937 random(20261213);
  const TRtfLimits limits{.MaxDepth = 64, .MaxBytes = 64 * 1024};
  const int32_t rounds = Rounds();
  int32_t read = 0;
  int32_t refused = 0;
  for (int32_t round = 0; round < rounds; ++round) {
    std::string bytes = Seeds()[static_cast<size_t>(round) % Seeds().size()];
    Mutate(bytes, random);
    QTextDocument document;
    try {
      ReadRtf(bytes, document, limits);
      ++read;
      // characterCount counts the closing paragraph mark of the last block.
      ASSERT_LE(document.characterCount(), static_cast<int>(bytes.size()) + 1) << round;
      ASSERT_LE(document.blockCount(), static_cast<int>(bytes.size()) + 1) << round;
    } catch (const ERtfError&) {
      ++refused;
      ASSERT_TRUE(document.isEmpty()) << round;
    }
  }
  // Both ends were reached: mutations that keep a document readable and
  // ones that break it.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

// Documents that are nothing but nesting, escapes or numbers: each ends
// quickly in its error or its text, with no recursion to exhaust the stack.
TEST(RtfReaderFuzz, PathologicalDocumentsEndInTheirErrorOrTheirText) {
  const TRtfLimits limits{.MaxDepth = 256, .MaxBytes = 8 * 1024 * 1024};
  struct Case {
    std::string rtf;
    bool valid;
  };
  std::string escapes = "{\\rtf1 ";
  for (int32_t i = 0; i < 200000; ++i) escapes += "\\'e1";
  escapes += "}";
  std::string unicode = "{\\rtf1\\uc0 ";
  for (int32_t i = 0; i < 200000; ++i) unicode += "\\u-10179\\u-8704 ";
  unicode += "}";
  const Case cases[] = {
      {"{\\rtf1" + std::string(1000000, '{'), false},
      {"{\\rtf1" + std::string(255, '{') + std::string(256, '}'), true},
      {"{\\rtf1" + std::string(1000000, '}'), true},
      {escapes, true},
      {unicode, true},
      {"{\\rtf1 " + std::string(1000000, '\\'), false},
  };
  for (const Case& c : cases) {
    QTextDocument document;
    try {
      ReadRtf(c.rtf, document, limits);
      EXPECT_TRUE(c.valid) << c.rtf.substr(0, 40);
      EXPECT_LE(document.characterCount(), static_cast<int>(c.rtf.size()) + 1);
    } catch (const ERtfError&) {
      EXPECT_FALSE(c.valid) << c.rtf.substr(0, 40);
      EXPECT_TRUE(document.isEmpty());
    }
  }
}

}  // namespace
}  // namespace tk
