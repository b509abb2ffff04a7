// RTF documents read into text documents: the text, its paragraphs and the
// formatting of each run, and the documents refused as malformed.
#include "toolkit/ui/rtf_reader.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <string>

namespace tk {
namespace {

using namespace std::string_literals;

// The document as one line of text: paragraphs joined by "¶", line breaks
// shown as "↵", and each run not in the plain 12-point format written as
// "<flags:text>", flags being b (bold), i (italic), u (underlined), sN (N
// points) and #rrggbb (its colour).
QString Describe(const QTextDocument& document) {
  // Joining blocks rather than ending each with a mark makes a trailing \par visible: "uno\par"
  // gives two blocks and reads "uno¶", while an empty document still has one block and reads "".
  QStringList paragraphs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QString paragraph;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      QString flags;
      // The flags are appended in a fixed order (b, i, u, size, colour), so each combination has
      // one spelling, such as "<bius20:x>", whatever order the control words came in.
      if (format.fontWeight() == QFont::Bold) flags += u'b';
      if (format.fontItalic()) flags += u'i';
      if (format.fontUnderline()) flags += u'u';
      // Sizes in half-points are exact in a double, so comparing with 12.0 is reliable. A format
      // with no size set reports 0 and would show as "s0", so unmarked text also proves that the
      // reader sets 12 points explicitly.
      if (format.fontPointSize() != 12.0)
        flags += QStringLiteral("s%1").arg(format.fontPointSize());
      // Asks whether a colour is set, not which one: foreground() on a format without the property
      // gives a default brush, which would hide the difference between explicit black and the
      // automatic colour that \cf0 restores.
      if (format.hasProperty(QTextFormat::ForegroundBrush))
        flags += format.foreground().color().name();
      QString text = fragment.text();
      text.replace(QChar::LineSeparator, QStringLiteral("↵"));
      paragraph += flags.isEmpty() ? text : u'<' + flags + u':' + text + u'>';
    }
    paragraphs << paragraph;
  }
  return paragraphs.join(QStringLiteral("¶"));
}

// Uses a new document for each call, so no case sees another's content. An ERtfError is not caught
// here and fails the calling test.
QString Read(const std::string& rtf, const TRtfLimits& limits = {}) {
  QTextDocument document;
  ReadRtf(rtf, document, limits);
  return Describe(document);
}

TEST(RtfReaderTest, ReadsTheTextItsParagraphsAndItsFormatting) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because one case carries NUL bytes after its last brace
    // and would be cut short at the first of them.
    std::string rtf;
    const char* expected;
  };
  const Case cases[] = {
      {"accents as bytes", R"({\rtf1\ansi\ansicpg1252 Examen de f\'edsica: \'e1\'e9\'f1\'d1\'bf})",
       "Examen de física: áéñÑ¿"},
      {"Windows-1252 beyond Latin-1", R"({\rtf1 \'93hola\'94 \'80 \'85})", "“hola” € …"},
      {"unicode with its replacement", R"({\rtf1 \u225?rbol, Mar\u237?a y \u241?o\u241?o})",
       "árbol, María y ñoño"},
      {"unicode skips a byte escape", R"({\rtf1 t\u237\'edtulo})", "título"},
      {"unicode skip count", R"({\rtf1\uc2 a\u8364??b\uc0\u8364 c})", "a€b€c"},
      {"negative unicode above U+7FFF", R"({\rtf1 \u-32768?})", "\u8000"},
      {"surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", "😀"},
      {"lone surrogate", R"({\rtf1 \u-10179?x})", "\uFFFDx"},
      {"bold and underline runs",
       R"({\rtf1 normal \b negrita\b0  y \ul subrayado\ulnone  y \ul0 nada})",
       "normal <b:negrita> y <u:subrayado> y nada"},
      {"paragraphs, lines and tabs", "{\\rtf1 uno\\par dos\\line tres\\tab cuatro\\par\n}",
       "uno¶dos↵tres\tcuatro¶"},
      {"line ends of the source are not text", "{\\rtf1 uno\r\ndos\n tres}", "unodos tres"},
      {"nested groups restore their formatting", R"({\rtf1 a{\b b{\i c}d}e})",
       "a<b:b><bi:c><b:d>e"},
      {"italic switched off", R"({\rtf1 \i cursiva\i0  recta})", "<i:cursiva> recta"},
      {"sizes in half-points", R"({\rtf1\fs20 diez {\fs33 medio} \fs0 min})",
       "<s10:diez ><s16.5:medio><s10: ><s1:min>"},
      {"colour table", R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue128;}
a\cf1 rojo\cf2  azul\cf0  auto\cf9  fuera})",
       "a<#ff0000:rojo><#000080: azul> auto fuera"},
      {"plain resets the character format", R"({\rtf1\b\i\ul\fs40 x\plain y})", "<bius20:x>y"},
      {"escaped characters", R"({\rtf1 \\ \{ \} a\~b c\-d e\_f})",
       "\\ { } a\u00A0b c\u00ADd e\u2011f"},
      {"typographic words",
       R"({\rtf1 \lquote a\rquote  \ldblquote b\rdblquote  \bullet  \endash  \emdash})",
       "‘a’ “b” • – —"},
      {"skipped destinations",
       R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}{\f1 Times;}}{\stylesheet{\s0 Normal;}}
{\info{\title T\'edtulo}{\author Yo}}{\*\generator Procesador 1.0;}
{\pict\wmetafile8\picw100 0123456789abcdef}\pard\plain\f0\lang3082 Texto})",
       "Texto"},
      {"an unknown starred destination is skipped, an unknown plain one shown",
       R"({\rtf1 a{\*\desconocido oculto}b{\desconocido visible}c})", "abvisiblec"},
      {"binary data is never text", "{\\rtf1 a{\\pict\\bin4 }{}\\}b}", "ab"},
      {"a table's cells and rows", R"({\rtf1\trowd\cellx1000\cellx2000 uno\cell dos\cell\row fin})",
       "uno\tdos\t¶fin"},
      {"unknown control words and symbols", R"({\rtf1\viewkind4\pard\sa200\sl276\slmult1 x\|y})",
       "xy"},
      {"what follows the last brace is not read", "{\\rtf1 fin}\r\n\0\0basura"s, "fin"},
      {"nor a brace after it", "{\\rtf1 a}}}", "a"},
      {"an empty document", R"({\rtf1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.rtf), QString::fromUtf8(c.expected));
  }
}

// An empty paragraph is as high as a line in the size in force at its end,
// as in the program's documents ("{\fs20 \par}" between titles in 18 points).
TEST(RtfReaderTest, EmptyParagraphsTakeTheSizeInForceAtTheirEnd) {
  QTextDocument document;
  // Four \par make five blocks, the last holding "fin". Blocks 1 and 3 are empty, so their size
  // can only come from the block's own character format, not from a run.
  ReadRtf(R"({\rtf1{\fs36\b T\'edtulo\par}{\fs20 \par}{\fs20 texto\par}{\fs48 \par}fin})",
          document);
  // Fatal on purpose: the lookups by block number below mean nothing if a block is missing.
  ASSERT_EQ(document.blockCount(), 5);
  // Half of each \fs: 36, 20, 20 and 48 give 18, 10, 10 and 24. The last block is not checked.
  const double expected[] = {18.0, 10.0, 10.0, 24.0};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QTextBlock block = document.findBlockByNumber(i);
    EXPECT_EQ(block.charFormat().fontPointSize(), expected[i]);
  }
  EXPECT_EQ(document.findBlockByNumber(1).text(), QString());
  EXPECT_EQ(document.findBlockByNumber(3).text(), QString());
  // Laid out, the empty paragraph in 24 points is taller than the one in 10.
  document.setTextWidth(400);
  const auto height = [&](int32_t number) {
    return document.documentLayout()
        ->blockBoundingRect(document.findBlockByNumber(number))
        .height();
  };
  // The sizes are in the ratio 24 / 10 = 2.4; the limit of 1.8 leaves room for font metrics and
  // rounding, yet fails if both lines are laid out in the same size.
  EXPECT_GT(height(3), height(1) * 1.8);
}

TEST(RtfReaderTest, RefusesMalformedDocumentsAndLeavesTheDocumentEmpty) {
  struct Case {
    const char* name;
    std::string rtf;
    // Part of the error text, enough to tell which check refused the document; rewording the
    // reader's messages can break these cases.
    const char* message;
  };
  // Small limits keep the inputs short. "{\rtf1" plus 8 more braces opens 9 groups, one over
  // MaxDepth; 7 + 200 + 1 = 208 bytes exceeds MaxBytes. The 200 also appears in the message
  // expected for "too large".
  const TRtfLimits limits{.MaxDepth = 8, .MaxBytes = 200};
  const Case cases[] = {
      {"empty", "", "does not start"},
      {"plain text", "Hola, mundo", "does not start"},
      {"another format", "<html>{\\rtf1 x}</html>", "does not start"},
      {"truncated", "{\\rtf1 uno{\\b dos}", "open group"},
      {"a backslash at the end", "{\\rtf1 a\\", "after a backslash"},
      {"bad hexadecimal", "{\\rtf1 \\'zz}", "hexadecimal"},
      {"hexadecimal cut short", "{\\rtf1 \\'4", "inside a \\'hh"},
      {"binary data past the end", "{\\rtf1 \\bin99 ab}", "past the end"},
      {"binary data without a count", "{\\rtf1 \\bin ab}", "byte count"},
      {"a minus without its number", "{\\rtf1 \\fs- x}", "minus"},
      {"a control word too long", "{\\rtf1 \\" + std::string(33, 'a') + " x}", "too long"},
      {"a number too long", "{\\rtf1 \\fs12345678901 x}", "too long"},
      {"nesting too deep", "{\\rtf1" + std::string(8, '{') + std::string(9, '}'), "deeply"},
      {"too large", "{\\rtf1 " + std::string(200, 'x') + "}", "larger than 200 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument document;
    // Gives the document content to lose: a new one is empty already, and the check at the end
    // would pass even if a failed read cleared nothing.
    document.setPlainText(QStringLiteral("antes"));
    try {
      ReadRtf(c.rtf, document, limits);
      // Records the failure without leaving the test, so the remaining checks and cases still run.
      ADD_FAILURE() << "read without an error";
    } catch (const ERtfError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_TRUE(document.isEmpty());
  }
}

TEST(RtfReaderTest, BoundsAreInclusive) {
  // These limits are met exactly by the two documents below; the refusal test covers going past
  // them.
  const TRtfLimits limits{.MaxDepth = 8, .MaxBytes = 64};
  // Eight groups open at once, the document's own among them.
  const std::string deepest = "{\\rtf1" + std::string(7, '{') + "x" + std::string(8, '}');
  EXPECT_EQ(Read(deepest, limits), QStringLiteral("x"));
  // The opening "{\rtf1 " takes 7 bytes and the closing brace 1, which leaves 64 - 8 = 56 for
  // text.
  const std::string exact = "{\\rtf1 " + std::string(64 - 8, 'y') + "}";
  ASSERT_EQ(exact.size(), 64u);
  EXPECT_EQ(Read(exact, limits), QString(56, u'y'));
  // The longest control word and number RTF allows are read (and ignored).
  EXPECT_EQ(Read("{\\rtf1 \\" + std::string(32, 'q') + "1234567890 z}"), QStringLiteral("z"));
}

}  // namespace
}  // namespace tk
