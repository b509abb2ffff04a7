// The utilities that need no window: formats, texts, dates, names, paths,
// file search, links, drives.
#include "app/core/util_sistema.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <string>
#include <vector>

#include "app/core/testing/avisos_grabados.h"
#include "app/core/util_ordo.h"
#include "platform/file_io.h"
#include "platform/format_settings.h"
#include "platform/testing/temp_folder.h"

namespace marvolen {
namespace {

using platform::test::TTempFolder;
using platform::test::WriteFileText;

TEST(UtilSistema, SpanishCaseMappingTouchesOnlyItsOwnLetters) {
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {"niño", "NIÑO", "niño"},
      {"ÁRBOL", "ÁRBOL", "árbol"},
      {"pingüino Ü", "PINGüINO Ü", "pingüino Ü"},  // ü and Ü are left alone
      {"áéíñóú", "ÁÉÍÑÓÚ", "áéíñóú"},
      {"ÁÉÍÑÓÚ", "ÁÉÍÑÓÚ", "áéíñóú"},
      {"àçß€ ok", "àçß€ OK", "àçß€ ok"},  // other letters of Latin-1 and beyond
      {"", "", ""},
      {"Examen 1-B", "EXAMEN 1-B", "examen 1-b"},
  };
  // Each text is mapped in both directions, so a row also shows that letters already in the wanted
  // case stay as they are.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Mayusculas(c.text), c.upper);
    EXPECT_EQ(Minusculas(c.text), c.lower);
  }
  EXPECT_EQ(Capitalizar("mayo"), "Mayo");
  // ñ takes two bytes in UTF-8, so this fails if only the first byte is mapped. The ü of the next
  // check is outside the mapping and stays small.
  EXPECT_EQ(Capitalizar("ñandú"), "Ñandú");
  EXPECT_EQ(Capitalizar("über"), "über");
  EXPECT_EQ(Capitalizar(""), "");
  EXPECT_EQ(Contar_Caracter("año añejo", U'ñ'), 2);
  EXPECT_EQ(Contar_Caracter("a\rb\rc", U'\r'), 2);
  EXPECT_EQ(Contar_Caracter("", U'a'), 0);
}

TEST(UtilSistema, DaysBetweenIgnoreTheTimeOfDay) {
  // Dates are day numbers with the time of day as the fraction. The first row lasts two minutes
  // but crosses midnight, which counts as 1; the third covers 0.99 of a day without crossing it,
  // which counts as 0. The year 2004 is a leap year, hence 366. The last row goes from before to
  // after 30 December 1899, day zero, where cutting off fractions changes direction.
  const double day = platform::EncodeDate(2004, 3, 5);
  struct Case {
    double from;
    double to;
    int32_t days;
  } cases[] = {
      {day + platform::EncodeTime(23, 59, 0, 0), day + 1 + platform::EncodeTime(0, 1, 0, 0), 1},
      {day + 1 + platform::EncodeTime(0, 1, 0, 0), day + platform::EncodeTime(23, 59, 0, 0), -1},
      {day, day + 0.99, 0},
      {platform::EncodeDate(2003, 12, 31), platform::EncodeDate(2004, 12, 31), 366},
      {platform::EncodeDate(1899, 12, 29), platform::EncodeDate(1899, 12, 31), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Dias_Entre(c.from, c.to), c.days);
}

// The adjustment of the formats, for settings that start as given.
struct Formatos {
  std::string shortDate;
  std::string shortTime;
};

platform::TFormatSettings Ajustados(const Formatos& start) {
  platform::TFormatSettings settings = platform::SpanishFormatSettings();
  settings.ShortDateFormat = start.shortDate;
  settings.ShortTimeFormat = start.shortTime;
  // Both separators start different from the "/" and ":" expected later, so the checks can pass
  // only if Ajustar_Formatos sets them.
  settings.DateSeparator = '-';
  settings.TimeSeparator = '.';
  platform::TFormatSettingsSwap swap(settings);
  Ajustar_Formatos();
  // The copy is made while the swap is still alive, since locals are destroyed after the return
  // value is built. Mes_Primero is not part of the settings and keeps its new value, so callers
  // save and restore it.
  return *platform::CurrentFormatSettings();
}

TEST(UtilSistema, FormatsFollowTheSettingsDateOrderAndDoubleTheHour) {
  struct Case {
    Formatos start;
    bool monthFirst;
    const char* shortDate;
    const char* time;
  };
  // The order of month and day decides, wherever the year stands: "yyyy-MM-dd" counts as month
  // first. Doubling keeps the case of the hour letter, "H" to "HH" and "h" to "hh", and an hour
  // that already has two letters is left alone along with its seconds.
  const Case cases[] = {
      {{"d/M/yyyy", "H:mm"}, false, "dd/mm/yyyy", "HH:mm"},
      {{"M/d/yy", "h:mm"}, true, "mm/dd/yyyy", "hh:mm"},
      {{"yyyy-MM-dd", "HH:mm"}, true, "mm/dd/yyyy", "HH:mm"},
      {{"dd.MM.yyyy", "hh:mm:ss"}, false, "dd/mm/yyyy", "hh:mm:ss"},
      {{"dd/mm/yyyy", "h:mm AMPM"}, false, "dd/mm/yyyy", "hh:mm AMPM"},
      {{"dd/mm/yyyy", "mm:ss"}, false, "dd/mm/yyyy", "mm:ss"},  // no hour: nothing to double
  };
  const bool saved = Mes_Primero;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.shortDate + " " + c.start.shortTime);
    const platform::TFormatSettings after = Ajustados(c.start);
    EXPECT_EQ(Mes_Primero, c.monthFirst);
    EXPECT_EQ(after.ShortDateFormat, c.shortDate);
    EXPECT_EQ(after.ShortTimeFormat, c.time);
    EXPECT_EQ(after.LongTimeFormat, c.time);
    EXPECT_EQ(after.DateSeparator, '/');
    EXPECT_EQ(after.TimeSeparator, ':');
  }
  Mes_Primero = saved;
}

// Nothing is adjusted here: the test reads the state left by the start-up, so it relies on the
// other tests putting Mes_Primero and the settings back.
TEST(UtilSistema, TheProgramStartsWithSpanishDayFirstFormats) {
  EXPECT_FALSE(Mes_Primero);
  const auto settings = platform::CurrentFormatSettings();
  EXPECT_EQ(settings->ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(settings->LongTimeFormat, settings->ShortTimeFormat);
  // The 30 seconds disappear because the long time format was made equal to the short one, and the
  // doubled hour letter gives the leading zero.
  EXPECT_EQ(tk::TimeToText(platform::EncodeTime(9, 5, 30, 0)), "09:05");
}

TEST(UtilSistema, DateTextsUseTheSettingsMonthNames) {
  const double date = platform::EncodeDate(2003, 1, 1);
  EXPECT_EQ(Fecha_Texto(date), "1-Ene-2003");
  EXPECT_EQ(Fecha_Texto(platform::EncodeDate(2001, 5, 3)), "3-May-2001");
  EXPECT_EQ(Nombre_Mes(3, true), "Marzo");
  EXPECT_EQ(Nombre_Mes(3, false), "marzo");
  EXPECT_EQ(Nombre_Mes(13, true), "");
  EXPECT_EQ(Nombre_Mes_Fecha(true, platform::EncodeDate(2004, 12, 24)), "Diciembre");
  const bool saved = Mes_Primero;
  {
    // The inner block bounds the life of the swap. Within it "M/d/yyyy" makes Ajustar_Formatos set
    // Mes_Primero, which turns "1-Ene-2003" into "Ene-1-2003".
    platform::TFormatSettings settings = platform::SpanishFormatSettings();
    settings.ShortDateFormat = "M/d/yyyy";
    platform::TFormatSettingsSwap swap(settings);
    Ajustar_Formatos();
    EXPECT_EQ(Fecha_Texto(date), "Ene-1-2003");
  }
  Mes_Primero = saved;
  // The filter text has a fixed year-month-day order whatever the settings say. The added 0.75 is
  // 18:00 and is dropped, and the year 999 is filled up to four digits.
  EXPECT_EQ(Fecha_Filtro(platform::EncodeDate(2004, 3, 5)), "2004-03-05");
  EXPECT_EQ(Fecha_Filtro(platform::EncodeDate(2004, 3, 5) + 0.75), "2004-03-05");
  EXPECT_EQ(Fecha_Filtro(platform::EncodeDate(999, 12, 31)), "0999-12-31");
}

TEST(UtilSistema, NamesOfTheComputerAndTheUser) {
  // The zeroed array and the byte held back from gethostname guarantee a final zero, even for a
  // name that fills the rest.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(Nombre_Ordenador(), host);  // whole, however long
  EXPECT_FALSE(Nombre_Usuario().empty());
}

// Runs in a temporary current folder, restored afterwards.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::GetCurrentDirectoryName();
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
    // Read back after the chdir instead of built from folder_.Path(), because relative paths are
    // expanded against this very answer, which may be spelled differently, for example when a link
    // leads to the temporary folder.
    here_ = platform::GetCurrentDirectoryName();
    if (here_.back() != '/') here_ += '/';
  }
  // TearDown runs before the members are destroyed, so the process has left the temporary folder
  // by the time folder_ goes.
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  TTempFolder folder_;
  std::string saved_;
  std::string here_;  // the current folder with a final "/"
};

TEST_F(PathTest, JoinsWithEitherSeparatorAndExpandsWithoutChangingFolder) {
  struct Case {
    const char* folder;
    const char* name;
    std::string expected;
  };
  // "C:" is an ordinary name here, so that path counts as relative and gets here_ in front. In
  // "datos" with "../otros/./x.dat", ".." removes "datos" and "." is skipped, leaving
  // "otros/x.dat". Two empty texts give an empty text, not the current folder.
  const std::vector<Case> cases = {
      {"", "examen.dat", here_ + "examen.dat"},
      {"/datos", "temas.dat", "/datos/temas.dat"},
      {"/datos/", "temas.dat", "/datos/temas.dat"},
      {"\\datos\\", "temas.dat", "/datos/temas.dat"},
      {"C:\\Marvolen\\Datos", "*.??K", here_ + "C:/Marvolen/Datos/*.??K"},
      {"//datos//", "//sub///x.dat", "/datos/sub/x.dat"},
      {"  /datos ", " x.dat  ", "/datos / x.dat"},
      {"datos", "../otros/./x.dat", here_ + "otros/x.dat"},
      {"/", "..", "/"},
      {"/datos/", "", "/datos/"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(Unir_Camino(c.folder, c.name), c.expected);
  }
  EXPECT_EQ(platform::GetCurrentDirectoryName() + "/", here_);
}

TEST_F(PathTest, SearchMatchesMasksWithoutRegardToCase) {
  for (const char* name : {"Temas.DAT", "temas.IDX", "niveles.dat", "Examen.dbk", "nota.txt",
                           "con espacio y 'comillas'.dat", "añejo.dat", ".oculto.dat"})
    WriteFileText(folder_.File(name), "x");
  // A folder with a data file's extension: it fits "*.dat", so only the folders flag decides
  // whether it is listed.
  ASSERT_EQ(mkdir(folder_.File("Sub.dat").c_str(), 0755), 0);

  struct Case {
    std::string mask;
    bool full;
    bool folders;
    bool extensions;
    std::vector<std::string> expected;
  };
  // Used as a prefix with no separator added, so the rows need Path() to end in "/".
  const std::string f = folder_.Path();
  // The expected order ignores case as well: "niveles.dat" comes before "Temas.DAT", which plain
  // byte order would put the other way round. The last row names a folder that does not exist,
  // which yields nothing and raises no error.
  const std::vector<Case> cases = {
      {"*.dat",
       false,
       false,
       true,
       {".oculto.dat", "añejo.dat", "con espacio y 'comillas'.dat", "niveles.dat", "Temas.DAT"}},
      {"*.DAT",
       false,
       true,
       false,
       {".oculto", "añejo", "con espacio y 'comillas'", "niveles", "Sub", "Temas"}},
      {f + "*.??K", true, false, true, {f + "Examen.dbk"}},
      {"temas.*", true, false, true, {here_ + "Temas.DAT", here_ + "temas.IDX"}},
      {f + "*.zip", true, true, true, {}},
      {f + "nada/*.*", true, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // The entry already present must survive in first place, since the search appends to the list
    // and does not clear it.
    std::vector<std::string> found = {"antes"};
    Buscar_Ficheros(c.mask, found, c.full, c.folders, c.extensions);
    std::vector<std::string> expected = {"antes"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(found, expected);
  }
  EXPECT_EQ(platform::GetCurrentDirectoryName() + "/", here_);
}

TEST_F(PathTest, CopyAndDeleteByMaskReportTheirResult) {
  TTempFolder destination;
  WriteFileText(folder_.File("a.dat"), "primero");
  WriteFileText(folder_.File("b.DAT"), "segundo");
  WriteFileText(folder_.File("c.txt"), "no");
  // The folder "copia" does not exist yet, so this also covers its creation by the copy.
  EXPECT_TRUE(Copiar_Ficheros(folder_.Path(), "*.dat", destination.File("copia")));
  EXPECT_EQ(platform::test::ReadFileText(destination.File("copia/a.dat")), "primero");
  EXPECT_EQ(platform::test::ReadFileText(destination.File("copia/b.DAT")), "segundo");
  EXPECT_FALSE(platform::DiskFileExists(destination.File("copia/c.txt")));
  // Nothing matching is nothing to do.
  EXPECT_TRUE(Copiar_Ficheros(folder_.Path(), "*.zip", destination.Path()));
  // A source that cannot be read fails the copy.
  ASSERT_EQ(chmod(folder_.File("a.dat").c_str(), 0), 0);
  // The superuser can read a file whatever its mode, so the copy would succeed and the check is
  // skipped.
  if (geteuid() != 0) {
    EXPECT_FALSE(Copiar_Ficheros(folder_.Path(), "a.dat", destination.File("otra")));
  }
  ASSERT_EQ(chmod(folder_.File("a.dat").c_str(), 0644), 0);
  EXPECT_TRUE(Borrar_Ficheros(folder_.Path(), "*.DAT", false));
  EXPECT_FALSE(platform::DiskFileExists(folder_.File("a.dat")));
  EXPECT_FALSE(platform::DiskFileExists(folder_.File("b.DAT")));
  EXPECT_TRUE(platform::DiskFileExists(folder_.File("c.txt")));
  // Both matching files are gone by now, so this is the case of an empty match, which counts as
  // success.
  EXPECT_TRUE(Borrar_Ficheros(folder_.Path(), "*.dat", false));
}

TEST(UtilSistema, ProgramFolderIsTheExecutablesWithoutFinalSeparator) {
  const std::string folder = Carpeta_Programa();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test: the
  // program's path must begin with the folder and a "/".
  EXPECT_EQ(std::string(exe).rfind(folder + "/", 0), 0u);
}

TEST(UtilSistema, LinksBecomeMailWhenTheyHoldAnAddressWithoutScheme) {
  struct Case {
    const char* link;
    std::vector<QString> opened;
  };
  // Only the first row gains "mailto:". A scheme is recognised in mixed case ("MailTo:") and
  // behind leading blanks, and the text is then passed on unchanged, blanks included. The empty
  // link must not reach the opener at all.
  const Case cases[] = {
      {"a@b.es", {QStringLiteral("mailto:a@b.es")}},
      {"MailTo:x@y", {QStringLiteral("MailTo:x@y")}},
      {"http://u@h", {QStringLiteral("http://u@h")}},
      {"  https://usuario@sitio.es ", {QStringLiteral("  https://usuario@sitio.es ")}},
      {"ftp://f@g", {QStringLiteral("ftp://f@g")}},
      {"https://sitio.es/ayuda", {QStringLiteral("https://sitio.es/ayuda")}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::vector<QString> opened;
    // The fake keeps a reference to opened, so the previous opener has to be put back before this
    // pass of the loop ends and opened is destroyed.
    TLinkOpener previous = SetLinkOpener([&](const QString& target) { opened.push_back(target); });
    Abrir_Enlace(QString::fromUtf8(c.link), {}, {}, 1);
    SetLinkOpener(std::move(previous));
    EXPECT_EQ(opened, c.opened);
  }
}

TEST(UtilSistema, DrivesAreNeverAvailableAndANonLetterIsRefused) {
  for (char letter : {'A', 'b', 'C', 'z'}) EXPECT_FALSE(Unidad_Disponible(letter));
  for (char other : {'1', ':', '\\', '\0'})
    EXPECT_THROW(Unidad_Disponible(other), std::invalid_argument);
}

TEST(UtilSistema, NumericTextsWarnOnceNamingTheText) {
  test::TAvisosGrabados avisos;
  struct Case {
    const char* text;
    bool real;
    bool entero;
  };
  // The decimal separator is the Spanish comma, so "-3,5" is a real number and "3.5" is refused by
  // both checks. An exponent is accepted for reals only, and 2147483648 is one more than an
  // int32_t can hold.
  const Case cases[] = {
      {"", true, true},
      {"12", true, true},
      {"-3,5", true, false},
      {"1e3", true, false},
      {"abc", false, false},
      {"3.5", false, false},
      {"2147483648", true, false},
  };
  // Counts the expected warnings, one for each refusal, seven in all. A warning given for an
  // accepted text would break the equality at the next refusal, and the last row ends with one, so
  // none goes unnoticed.
  int32_t warnings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Es_Real(c.text), c.real);
    if (!c.real) {
      ASSERT_EQ(avisos.Count(), ++warnings);
      EXPECT_EQ(avisos.Avisos().back().Texto.toStdString(),
                std::string("\"") + c.text + "\" no es un valor real válido");
      EXPECT_EQ(avisos.Avisos().back().Caption, QStringLiteral("Error"));
      EXPECT_EQ(avisos.Avisos().back().Kind, kAvisoAtencion);
    }
    EXPECT_EQ(Es_Entero(c.text), c.entero);
    if (!c.entero) {
      ASSERT_EQ(avisos.Count(), ++warnings);
      EXPECT_EQ(avisos.Avisos().back().Texto.toStdString(),
                std::string("\"") + c.text + "\" no es un valor entero válido");
    }
  }
}

TEST(UtilSistema, PrintQuestionAsksLikeEveryQuestion) {
  // The recorder answers the questions in this order: yes to the first, no to the second. The
  // second call passes an empty name and must fall back to "el informe".
  test::TAvisosGrabados avisos({true, false});
  EXPECT_TRUE(Confirmar_Impresion(QStringLiteral("el examen")));
  EXPECT_FALSE(Confirmar_Impresion(QString()));
  ASSERT_EQ(avisos.Count(), 2);
  EXPECT_EQ(avisos.Avisos()[0].Texto, QStringLiteral("¿Desea imprimir el examen?"));
  EXPECT_EQ(avisos.Avisos()[1].Texto, QStringLiteral("¿Desea imprimir el informe?"));
  for (const TAviso& aviso : avisos.Avisos()) {
    EXPECT_EQ(aviso.Caption, QStringLiteral("Imprimir"));
    EXPECT_TRUE(aviso.DefaultNo);
    EXPECT_EQ(aviso.Kind, kAvisoConfirmacion);
    EXPECT_EQ(aviso.Buttons, kBotonesSiNo);
  }
}

}  // namespace
}  // namespace marvolen
