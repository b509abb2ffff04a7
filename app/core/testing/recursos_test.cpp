// The program's own resources as the windows will read them: the default
// logo, the sample bank's pictures, the preview glyphs, the help page with
// its contexts and the two RTF documents of the information window.

#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cctype>
#include <set>
#include <string>

#include "app/core/testing/banco_muestra.h"
#include "platform/testing/temp_folder.h"

namespace marvolen::test {
namespace {

struct TImagenLeida {
  QImage imagen;
  QByteArray formato;
};

// Reads a picture together with the format found in its bytes, so a file with the wrong extension
// is reported as what it really holds. A picture that cannot be read comes back null, which is why
// the tests assert on that before they look at sizes.
TImagenLeida Leer(const std::string& ruta) {
  QImageReader reader(QString::fromStdString(ruta));
  reader.setDecideFormatFromContent(true);
  TImagenLeida leida;
  // Asked before read(): once the picture has been read, the reader may answer with an empty
  // format.
  leida.formato = reader.format();
  leida.imagen = reader.read();
  return leida;
}

TEST(Recursos, TheDefaultLogoIsAJpegOfAFewHundredPixels) {
  const TImagenLeida logo = Leer(CarpetaRecursos() + "Imagenes/LogoBrelquanix.jpg");
  ASSERT_FALSE(logo.imagen.isNull());
  EXPECT_EQ(logo.formato, "jpeg");
  EXPECT_GE(logo.imagen.width(), 200);
  EXPECT_LE(logo.imagen.width(), 600);
  EXPECT_GE(logo.imagen.height(), 200);
  EXPECT_LE(logo.imagen.height(), 600);
}

// A question's picture is shown in a frame of 212 x 244 pixels at most.
TEST(Recursos, TheSamplePicturesAreJpegsThatFitTheQuestionFrame) {
  const TBancoMuestra banco = LeerBancoMuestra(FicheroBancoMuestra());
  int32_t vistas = 0;
  for (const TPreguntaMuestra& p : banco.Preguntas) {
    if (p.Imagen.empty()) continue;
    const TImagenLeida leida = Leer(banco.Carpeta + p.Imagen);
    ASSERT_FALSE(leida.imagen.isNull()) << p.Imagen;
    EXPECT_EQ(leida.formato, "jpeg") << p.Imagen;
    EXPECT_LE(leida.imagen.width(), 212) << p.Imagen;
    EXPECT_LE(leida.imagen.height(), 244) << p.Imagen;
    // The lower limit keeps out a picture that fits the frame only because it is tiny.
    EXPECT_GE(leida.imagen.width(), 100) << p.Imagen;
    ++vistas;
  }
  // An exact count, so the test cannot pass by skipping every question for want of a picture.
  EXPECT_EQ(vistas, 2);
}

TEST(Recursos, TheElevenPreviewGlyphsAreDistinctTransparentIcons) {
  const QStringList nombres = {"first_page",  "prev_page",   "next_page",     "last_page",
                               "zoom_to_fit", "zoom_to_100", "zoom_to_width", "print_setup",
                               "print",       "save",        "open"};
  std::set<QByteArray> vistos;
  for (const QString& nombre : nombres) {
    const TImagenLeida leida =
        Leer(CarpetaRecursos() + "glyphs/preview/" + nombre.toStdString() + ".png");
    ASSERT_FALSE(leida.imagen.isNull()) << nombre.toStdString();
    EXPECT_EQ(leida.formato, "png");
    EXPECT_EQ(leida.imagen.size(), QSize(24, 24)) << nombre.toStdString();
    EXPECT_TRUE(leida.imagen.hasAlphaChannel()) << nombre.toStdString();
    // Transparent around, something drawn in the middle.
    const QImage argb = leida.imagen.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(argb.pixel(0, 0)), 0) << nombre.toStdString();
    // Counts the pixels more than half opaque. Over 40 of the 576 in a 24 x 24 icon must be, so an
    // empty picture fails.
    int32_t opacos = 0;
    for (int y = 0; y < argb.height(); ++y) {
      for (int x = 0; x < argb.width(); ++x) opacos += qAlpha(argb.pixel(x, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(opacos, 40) << nombre.toStdString();
    // The whole converted picture is the key of the set, copied because argb ends with this round.
    // All glyphs are in the same 32-bit form by now, so equal pixels mean equal bytes and the
    // second insert is refused.
    const QByteArray pixeles(reinterpret_cast<const char*>(argb.constBits()),
                             static_cast<int>(argb.sizeInBytes()));
    EXPECT_TRUE(vistos.insert(pixeles).second) << nombre.toStdString() << " repeats another glyph";
  }
}

TEST(Recursos, TheHelpPageHasEveryContextAndNoBrokenLink) {
  const std::string ruta = CarpetaRecursos() + "Help/Marvolen.html";
  const std::string bytes = platform::test::ReadFileText(ruta);
  ASSERT_FALSE(bytes.empty()) << ruta;
  const QString html = QString::fromUtf8(bytes);
  // Invalid bytes become replacement characters when decoded, so encoding the text again would no
  // longer give the same bytes.
  ASSERT_EQ(html.toUtf8().toStdString(), bytes) << "the help page is not valid UTF-8";

  std::set<QString> ids;
  // The blank required before the name keeps attributes that merely end in "id", such as data-id,
  // out of the set.
  const QRegularExpression id(R"re(\sid="([^"]+)")re");
  for (auto it = id.globalMatch(html); it.hasNext();) {
    EXPECT_TRUE(ids.insert(it.next().captured(1)).second) << "an id repeats";
  }
  for (const char* contexto : {"110", "210", "310", "410", "610"}) {
    EXPECT_EQ(ids.count(QString::fromLatin1(contexto)), 1u) << "help context " << contexto;
  }
  // Only links within the page match, those starting with "#"; they are checked against the ids
  // gathered above, so that loop has to come first.
  const QRegularExpression enlace(R"re(href="#([^"]+)")re");
  int32_t enlaces = 0;
  for (auto it = enlace.globalMatch(html); it.hasNext(); ++enlaces) {
    const QString destino = it.next().captured(1);
    EXPECT_EQ(ids.count(destino), 1u) << "broken link #" << destino.toStdString();
  }
  // Without a minimum, a page whose links the pattern no longer matched would pass with nothing
  // checked.
  EXPECT_GE(enlaces, 5);
  EXPECT_TRUE(html.contains(QStringLiteral("lang=\"es\"")));
  EXPECT_TRUE(html.contains(QStringLiteral("Marvolen, banco de preguntas y exámenes")));
  EXPECT_TRUE(html.contains(QStringLiteral("mailto:soporte@marvolen.example")));
}

// Reads an RTF document the way the information window's reader may: groups,
// \par, \line, \tab, \b, \i, \ul, \fs, \cf with the colour table and \'hh;
// the font and colour tables are skipped. Anything else is reported in
// `error`, so a document never depends on more than that.
QString TextoRtf(const std::string& rtf, std::string& error) {
  // Words are compared without their number, so \rtf1 is looked up as "rtf" and \fs24 as "fs".
  // Header words and formatting words are accepted without adding text.
  static const std::set<std::string> kCabecera = {"rtf", "ansi", "ansicpg", "deff"};
  static const std::set<std::string> kCuerpo = {"par", "line", "tab", "b", "i", "ul", "fs", "cf"};
  QString texto;
  int32_t nivel = 0;
  int32_t saltarDesde = 0;  // the group level of a skipped table, 0 when none
  bool primera = true;      // the next word opens its group
  // Ends the reading at the first problem: the caller gets the text gathered so far, and the
  // reason in error. A clean reading leaves error untouched, so it should be empty on entry.
  auto fallo = [&](const std::string& que) {
    error = que;
    return texto;
  };
  for (size_t i = 0; i < rtf.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rtf[i]);
    if (c >= 0x80) return fallo("byte above 0x7F");
    if (c == '{') {
      ++nivel;
      primera = true;
      continue;
    }
    if (c == '}') {
      if (--nivel < 0) return fallo("unbalanced \"}\"");
      // A skipped table ends when the level drops below the one where it began. For a font table
      // opened at level 2, closing an inner font group returns to 2 and goes on skipping; closing
      // the table itself goes to 1 and stops.
      if (saltarDesde > nivel) saltarDesde = 0;
      // Once the outermost group is closed only line ends may follow, so a surplus "}" after it is
      // reported here and not as unbalanced.
      if (nivel == 0 && rtf.find_first_not_of("\r\n", i + 1) != std::string::npos) {
        return fallo("text after the document's group");
      }
      continue;
    }
    // Line ends in the source are layout, not text, and do not use up the "first in its group"
    // mark either.
    if (c == '\r' || c == '\n') continue;
    const bool abre = primera;
    primera = false;
    if (c != '\\') {
      if (nivel == 0) return fallo("text outside the document's group");
      if (saltarDesde == 0) texto += QChar(c);
      continue;
    }
    if (++i >= rtf.size()) return fallo("a lone backslash at the end");
    const char s = rtf[i];
    if (s == '\\' || s == '{' || s == '}') {
      if (saltarDesde == 0) texto += QChar(s);
      continue;
    }
    if (s == '\'') {
      // The index is on the quote here, and both digits must still lie inside the text.
      if (i + 2 >= rtf.size()) return fallo("a cut \\'hh");
      const std::string hex = rtf.substr(i + 1, 2);
      if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
        return fallo("bad \\'" + hex);
      }
      const int32_t byte = std::stoi(hex, nullptr, 16);
      // Bytes A0-FF read the same in Windows-1252 and Latin-1.
      if (byte < 0xA0) return fallo("\\'" + hex + " outside A0-FF");
      // In this range the byte is also the Unicode code: \'e9 is 233, the letter é.
      if (saltarDesde == 0) texto += QChar(byte);
      // Stops on the second digit; the loop's own step moves past it.
      i += 2;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(s))) {
      return fallo(std::string("control symbol \\") + s);
    }
    std::string palabra;
    while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i]))) palabra += rtf[i++];
    while (i < rtf.size() && (std::isdigit(static_cast<unsigned char>(rtf[i])) || rtf[i] == '-')) {
      ++i;
    }
    // A space after the word is its delimiter and is swallowed, as in "\b Hola". Any other
    // character has to be read again, so the index steps back for the loop to land on it: in
    // "\par}" the brace must still close its group.
    if (i < rtf.size() && rtf[i] != ' ') --i;  // the delimiter belongs to the text
    // Inside a table words such as \red1 are normal though they are in neither set, so they are
    // passed over before the check. Non-ASCII bytes, bad hex codes and control symbols are still
    // refused there.
    if (saltarDesde != 0) continue;
    // The table words count only as the first thing in their group; anywhere else they fall
    // through to the refusal below.
    if (abre && (palabra == "fonttbl" || palabra == "colortbl")) {
      saltarDesde = nivel;
    } else if (palabra == "par" || palabra == "line") {
      texto += QChar('\n');
    } else if (palabra == "tab") {
      texto += QChar('\t');
    } else if (kCuerpo.count(palabra) == 0 && kCabecera.count(palabra) == 0) {
      return fallo("control word \\" + palabra + " outside the reader's set");
    }
  }
  // Checked once the input ends; the text is returned whole even so.
  if (nivel != 0) error = "unbalanced \"{\"";
  return texto;
}

// Tests the checker itself, one small document per kind of refusal, with the exact message
// expected. The cases with an empty error show that plain formatting and accented letters pass.
TEST(Recursos, TheReaderCheckCatchesWhatTheDocumentsMustAvoid) {
  struct TCaso {
    std::string rtf;
    std::string error;
  };
  const std::vector<TCaso> casos = {
      {R"({\rtf1\ansi {\b Hola}\par})", ""},
      {R"({\rtf1 {\fonttbl{\f0 X;}}\pard Hola})", "control word \\pard outside the reader's set"},
      {R"({\rtf1 caf\'e9})", ""},
      {R"({\rtf1 caf\'80})", "\\'80 outside A0-FF"},
      {"{\\rtf1 caf\xC3\xA9}", "byte above 0x7F"},
      {R"({\rtf1 {\b x})", "unbalanced \"{\""},
      {R"(}{\rtf1 x})", "unbalanced \"}\""},
      {R"({\rtf1 x}})", "text after the document's group"},
      {R"({\rtf1 \~x})", "control symbol \\~"},
  };
  for (const TCaso& c : casos) {
    std::string error;
    TextoRtf(c.rtf, error);
    EXPECT_EQ(error, c.error) << c.rtf;
  }
  std::string error;
  EXPECT_EQ(TextoRtf(R"({\rtf1{\colortbl;\red1\green2\blue3;}A\tab {\ul B}\line C\'f1})", error),
            QStringLiteral("A\tB\nCñ"));
  EXPECT_EQ(error, "");
}

TEST(Recursos, TheInformationDocumentsReadWithTheirTexts) {
  struct TCaso {
    const char* fichero;
    std::vector<QString> textos;
  };
  const std::vector<TCaso> casos = {
      {"Informacion/Informacion.rtf",
       {QStringLiteral("Marvolen, banco de preguntas y exámenes\n"), QStringLiteral("V1.20"),
        QStringLiteral("soporte@marvolen.example"), QStringLiteral("https://marvolen.example/"),
        QStringLiteral("¿Dudas o sugerencias?"), QStringLiteral("¡Gracias por usar Marvolen!")}},
      {"Informacion/Licencia.rtf",
       {QStringLiteral("Licencia de uso de Marvolen\n"),
        QStringLiteral("Marvolen, banco de preguntas y exámenes"),
        QStringLiteral("Copyright © 2026, los autores de Marvolen."),
        QStringLiteral("SIN GARANTÍA"), QStringLiteral("soporte@marvolen.example")}},
  };
  for (const TCaso& c : casos) {
    const std::string ruta = CarpetaRecursos() + c.fichero;
    const std::string rtf = platform::test::ReadFileText(ruta);
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test.
    ASSERT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u) << ruta;
    std::string error;
    const QString texto = TextoRtf(rtf, error);
    EXPECT_EQ(error, "") << ruta;
    // The first text ends in a line break, so the title must be the whole first line and not just
    // its beginning.
    EXPECT_TRUE(texto.startsWith(c.textos.front())) << ruta << ": " << texto.toStdString();
    for (const QString& t : c.textos) {
      EXPECT_TRUE(texto.contains(t)) << ruta << " lacks " << t.toStdString();
    }
    // An escaped backslash is read as text, so a control word escaped by mistake would show up
    // here.
    EXPECT_FALSE(texto.contains(QLatin1Char('\\'))) << ruta;
  }
}

}  // namespace
}  // namespace marvolen::test
