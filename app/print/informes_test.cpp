// The nine printouts laid out over real tables: where their bands and texts
// land on the prepared pages, in tenths of a millimetre from the paper's
// corner (A4, margins 10 mm top and bottom, 20 mm left).

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/print/imagenes_informe.h"
#include "app/print/impri_listados.h"
#include "app/print/imprime_examen.h"
#include "app/print/imprime_respuestas.h"
#include "app/print/testing/banco_informes.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/report/report_element.h"
#include "toolkit/report/report_font.h"
#include "toolkit/report/testing/report_test_support.h"

namespace marvolen {
namespace {

using test::TBancoInformes;
using test::TImagenPrueba;
using test::TPreguntaPrueba;
using tk::test::FindTexts;
using tk::test::Items;
using tk::test::Texts;

// Positions are in tenths of a millimetre from the paper's corner, so 100 is 10 mm. Expected
// values are written as margin plus offset: an element 16 below the top of a band that starts
// under a 71 high page header is at 100 + 71 + 16 = 187.
constexpr int32_t kArriba = 100;     // the top margin
constexpr int32_t kIzquierda = 200;  // the left margin
// Lower edge of the printable area: 297.0 mm of A4 less the 10 mm margin, 2870. A page footer of
// height h is expected at kFondo - h, so one 71 high starts at 2799.
constexpr int32_t kFondo = 2970 - 100;
// Has a dash outside ASCII, so it also shows that the text survives the trip through the UTF-8
// std::string of Config_TITULAR and back onto the page.
const QString kTitular = QStringLiteral("Instituto de Pruebas — Departamento de Ciencias");

// The part of a band's box that fixes the vertical layout. Left, width, frame and fill are left
// out, so equal TCaja values say nothing about those; the tests look at the prepared items for
// them.
struct TCaja {
  tk::TBandKind Banda;
  int32_t Top;
  int32_t Height;
  bool operator==(const TCaja&) const = default;
};

// Lets gtest show a readable value when a comparison of boxes fails; the band kind comes out as
// its enum number.
std::ostream& operator<<(std::ostream& out, const TCaja& c) {
  return out << "{banda " << int(c.Banda) << ", top " << c.Top << ", alto " << c.Height << "}";
}

// Keeps the order of the items on the page. The tests depend on it: the first box is taken as the
// page header, the last as the page footer, and the ones between are addressed by index.
std::vector<TCaja> Cajas(const tk::TQRPrinter& paginas, int32_t pagina) {
  std::vector<TCaja> cajas;
  for (const tk::TPreparedItem& item : Items(paginas, pagina, tk::ikBox))
    cajas.push_back({item.Band, item.Top, item.Height});
  return cajas;
}

// The box of the band a page item belongs to: the last box above it.
tk::TPreparedItem CajaDe(const tk::TQRPrinter& paginas, int32_t pagina,
                         const tk::TPreparedItem& item) {
  // Remembers the latest box seen until the item itself turns up, so the item must come from this
  // same page. If it is not there the last box of the page comes back, and if no box precedes it a
  // default item does.
  tk::TPreparedItem caja;
  for (const tk::TPreparedItem& i : Items(paginas, pagina)) {
    if (i == item) break;
    if (i.Kind == tk::ikBox) caja = i;
  }
  return caja;
}

// The one text item equal to Texto (fails otherwise).
tk::test::TFoundText Unico(const tk::TQRPrinter& paginas, const QString& texto) {
  // An EXPECT is used because an ASSERT cannot return from a function with a value. With no match
  // an empty result lets the caller go on without reading past the end; with several, the first is
  // returned after the failure is recorded.
  const auto encontrados = FindTexts(paginas, texto);
  EXPECT_EQ(encontrados.size(), 1u) << texto.toStdString();
  return encontrados.empty() ? tk::test::TFoundText() : encontrados[0];
}

// Number of pictures in the band whose box holds the text item.
int32_t ImagenesEnBanda(const tk::TQRPrinter& paginas, const tk::test::TFoundText& texto) {
  const tk::TPreparedItem caja = CajaDe(paginas, texto.Page, texto.Item);
  int32_t cuenta = 0;
  for (const tk::TPreparedItem& i : Items(paginas, texto.Page, tk::ikPicture)) {
    // Adds 1 for a picture whose top lies in the band, the lower edge excluded: a band at 171 that
    // is 402 high takes tops from 171 to 572, and a picture at 573 belongs to the next band. Left
    // and width play no part.
    cuenta += i.Top >= caja.Top && i.Top < caja.Top + caja.Height;
  }
  return cuenta;
}

// gtest builds a new fixture for each test, so every test starts with its own banco_.
// Config_TITULAR is a global that outlives the fixture, which is why it has to be saved and put
// back.
class InformesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk::test::EnsureApplication();
    // Must be read before the next line overwrites it. TearDown also runs when an ASSERT ends a
    // test early, so the old value returns in that case too.
    titularAnterior_ = Config_TITULAR;
    Config_TITULAR = kTitular.toStdString();
  }
  void TearDown() override { Config_TITULAR = titularAnterior_; }

  TFormDatos& Datos() { return banco_.Datos().Datos(); }

  TBancoInformes banco_;
  std::string titularAnterior_;
};

// ---- The exam and the saved exam -------------------------------------------------

TEST_F(InformesTest, TheExamPrintsEachQuestionInAFramedBandNumberedFromOneWithItsOwnPicture) {
  // Eight questions. The first has the long text made of "Línea n" lines; the others have the
  // short texts P2 to P8, which is why the checks by text further down begin at 2.
  const std::vector<TPreguntaPrueba> preguntas = TBancoInformes::Estandar();
  banco_.Escribir_Examen(preguntas, QStringLiteral("Examen de Matemáticas — 1º B"),
                         QStringLiteral("Tiempo: 50 minutos"));
  tk::TDataSet* examen = Datos().TblExamen;
  // The exam tests open the table, choose its index and close it themselves. The listings differ:
  // there Imprimir_Listado leaves the table closed when it returns.
  examen->Open();
  Datos().TblExamen->SetIndexName("Orden_Indice");
  TFormImprimeExamen ventana;
  EXPECT_EQ(ventana.QrImprimeExamen.Title, QStringLiteral("Examen"));
  auto paginas = ventana.QrImprimeExamen.Prepare();
  ASSERT_EQ(paginas->State(), tk::psFinished);

  // The long first question (140 lines of 8 pt) fills page 1 and goes on
  // over page 2; the rest follow it.
  ASSERT_GE(paginas->PageCount(), 3);
  // 2870 - 71 = 2799, the line that no item outside the footer may cross on any page.
  const int32_t piePagina = kFondo - 71;
  for (int32_t p = 0; p < paginas->PageCount(); ++p) {
    SCOPED_TRACE(p);
    const std::vector<TCaja> cajas = Cajas(*paginas, p);
    // Page header, at least one band and page footer. It is an ASSERT because the code after the
    // loop reads box 1 of the first page by index.
    ASSERT_GE(cajas.size(), 3u);
    EXPECT_EQ(cajas.front(), (TCaja{tk::bkPageHeader, kArriba, 71}));
    EXPECT_EQ(cajas.back(), (TCaja{tk::bkPageFooter, piePagina, 71}));
    const QStringList textos = Texts(*paginas, p);
    EXPECT_EQ(textos.front(), QStringLiteral("Examen de Matemáticas — 1º B"));
    EXPECT_TRUE(textos.contains(QStringLiteral("Tiempo: 50 minutos")));
    for (const tk::TPreparedItem& item : Items(*paginas, p)) {
      // Footer items lie below the line by design, so they are skipped. For the rest the bottom
      // edge is tested and not the top, which also catches a text or picture that starts above the
      // footer and runs into it.
      if (item.Band != tk::bkPageFooter) {
        EXPECT_LE(item.Top + item.Height, piePagina);
      }
    }
  }
  // Page 1: the first question's band under the header, framed on all four
  // sides, with its elements where the layout puts them.
  const std::vector<TCaja> primera = Cajas(*paginas, 0);
  // Box 0 is the page header, so box 1 is the first question. Its height is not compared here,
  // because the long text stretches the band beyond its designed size.
  EXPECT_EQ(primera[1].Banda, tk::bkDetail);
  EXPECT_EQ(primera[1].Top, kArriba + 71);
  EXPECT_EQ(Items(*paginas, 0, tk::ikBox)[1].Frame, tk::fsAll);
  const auto etiqueta = FindTexts(*paginas, QStringLiteral("Pregunta Nº:"));
  // One label per question, although the first question runs over two pages: the continuation of a
  // split band must not print its label again.
  ASSERT_EQ(etiqueta.size(), preguntas.size());
  EXPECT_EQ(etiqueta[0].Item.Left, kIzquierda + 40);
  EXPECT_EQ(etiqueta[0].Item.Top, kArriba + 71 + 16);
  EXPECT_FALSE(etiqueta[0].Item.Font.Bold);
  // Unico also demands that the number is not repeated where the question continues on the next
  // page.
  const tk::TPreparedItem uno = Unico(*paginas, QStringLiteral("1")).Item;
  EXPECT_EQ(uno.Left, kIzquierda + 209);
  EXPECT_TRUE(uno.Font.Bold);
  EXPECT_EQ(uno.Font.Size, 8.0);
  const std::vector<tk::TPreparedItem> fotos = Items(*paginas, 0, tk::ikPicture);
  // The first question takes up the whole page, so its own picture is the one picture expected
  // here.
  ASSERT_EQ(fotos.size(), 1u);
  EXPECT_EQ(fotos[0].Left, kIzquierda + 40);
  EXPECT_EQ(fotos[0].Top, kArriba + 71 + 66);
  EXPECT_EQ(fotos[0].Width, 333);
  EXPECT_EQ(fotos[0].Height, 310);
  // Without this flag the checks in the loop would pass unnoticed if no text matched. The words
  // after the 1 in the prefix keep lines such as "Línea 10" from matching.
  bool enunciado = false;
  for (const tk::TPreparedItem& item : Items(*paginas, 0, tk::ikText)) {
    if (!item.Text.startsWith(QStringLiteral("Línea 1 del enunciado"))) continue;
    enunciado = true;
    EXPECT_EQ(item.Left, kIzquierda + 458);
    EXPECT_EQ(item.Top, kArriba + 71 + 16);
    EXPECT_EQ(item.Width, 1299);
    EXPECT_TRUE(item.Font.Bold);
  }
  EXPECT_TRUE(enunciado);
  // Every line of the long question is printed once.
  QStringList lineas;
  // A text item can hold many lines joined by newlines, so the fragments of all pages are split
  // before counting. A fragment is recognised by its beginning, which means a page break has to
  // fall between two lines. Losing or repeating one line at the break changes the total.
  for (int32_t p = 0; p < paginas->PageCount(); ++p)
    for (const tk::TPreparedItem& item : Items(*paginas, p, tk::ikText))
      if (item.Text.startsWith(QStringLiteral("Línea "))) lineas << item.Text.split(u'\n');
  EXPECT_EQ(lineas.size(), TBancoInformes::kLineasLarga);
  // The footer: M_PIE at 2.1, 1.3 and the date and time right-aligned in
  // their box ending at 178.6 mm.
  const tk::TPreparedItem pie = FindTexts(*paginas, QStringLiteral("Tiempo: 50 minutos"))[0].Item;
  EXPECT_EQ(pie.Left, kIzquierda + 21);
  EXPECT_EQ(pie.Top, piePagina + 13);
  // The date and time printed cannot be known beforehand, so their item is found by elimination:
  // whatever text the footer holds besides M_PIE. The count must be exactly 1, which proves that
  // the item exists and that nothing else is printed there. Its right edge is 200 + 1786 = 1986.
  int32_t fechas = 0;
  for (const tk::TPreparedItem& item : Items(*paginas, 0, tk::ikText)) {
    if (item.Band != tk::bkPageFooter || item.Text == pie.Text) continue;
    ++fechas;
    EXPECT_EQ(item.Left + item.Width, kIzquierda + 1786);
    EXPECT_EQ(item.Alignment, tk::raRight);
  }
  EXPECT_EQ(fechas, 1);

  // Numbers 1 to 8 in print order, each question with its own picture or
  // an empty box: existing, missing, existing, corrupt, existing, metafile,
  // existing, none.
  const int32_t esperadas[] = {1, 0, 1, 0, 1, 0, 1, 0};
  for (int32_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const auto numero = Unico(*paginas, QString::number(n));
    // The first question has no text "P1" to look up. For the others, number and text must share
    // page and box, which proves that the counter moves in step with the rows.
    if (n > 1) {
      const auto texto = Unico(*paginas, QStringLiteral("P%1").arg(n));
      EXPECT_EQ(numero.Page, texto.Page);
      EXPECT_EQ(CajaDe(*paginas, numero.Page, numero.Item),
                CajaDe(*paginas, texto.Page, texto.Item));
    }
    EXPECT_EQ(ImagenesEnBanda(*paginas, numero), esperadas[n - 1]);
  }
  // One picture stored: the same file for every row that names it.
  EXPECT_EQ(paginas->Pictures().Count(), 1);
  examen->Close();
}

TEST_F(InformesTest, EveryRunNumbersFromOneAgainAsAPrintAfterThePreviewDoes) {
  std::vector<TPreguntaPrueba> preguntas = TBancoInformes::Estandar();
  // Seven questions remain, P2 to P8, numbered 1 to 7.
  preguntas.erase(preguntas.begin());  // no long question: one page
  banco_.Escribir_Examen(preguntas, QStringLiteral("Cabecera"), QStringLiteral("Pie"));
  Datos().TblExamen->Open();
  Datos().TblExamen->SetIndexName("Orden_Indice");
  TFormImprimeExamen examen;
  TFormImprimeRespuestas respuestas;
  // The same two report windows are used in both rounds. A counter that was not set back at the
  // start of a run would end the second round at 14 and number its questions from 8.
  for (int32_t vuelta = 0; vuelta < 2; ++vuelta) {
    SCOPED_TRACE(vuelta);
    auto paginas = examen.QrImprimeExamen.Prepare();
    EXPECT_EQ(examen.Contador, 7);
    // Both reports run over the same open table, one after the other, so each has to begin at the
    // first row whatever position the previous run left behind.
    auto hoja = respuestas.QrImprimeRespuestas.Prepare();
    EXPECT_EQ(respuestas.Contador, 7);
    for (int32_t n = 1; n <= 7; ++n) {
      // Question n (text "P<n+1>") has number n on both printouts.
      const auto numero = Unico(*paginas, QString::number(n));
      const auto texto = Unico(*paginas, QStringLiteral("P%1").arg(n + 1));
      EXPECT_EQ(numero.Item.Top, texto.Item.Top);
      const auto numeroHoja = Unico(*hoja, QString::number(n));
      const auto respuesta = Unico(*hoja, QStringLiteral("R%1").arg(n + 1));
      EXPECT_EQ(numeroHoja.Item.Top, respuesta.Item.Top);
    }
    // Number 8 would appear if counting went on from the previous round or if a row were printed
    // twice.
    EXPECT_TRUE(FindTexts(*paginas, QStringLiteral("8")).empty());
  }
  Datos().TblExamen->Close();
}

// Two saved exams share one table. The filter on DESCRIPCION has to select not just the rows but
// also the header and footer texts, so the texts of the other exam are checked to be absent.
TEST_F(InformesTest, TheSavedExamPrintsTheRowsItsFilterLetsThroughWithATallerFooter) {
  std::vector<TPreguntaPrueba> preguntas = TBancoInformes::Estandar();
  preguntas.erase(preguntas.begin());
  banco_.Escribir_Historico({preguntas[0], preguntas[1]}, QStringLiteral("Parcial"),
                            QStringLiteral("Parcial de marzo"), QStringLiteral("Suerte"));
  banco_.Escribir_Historico({preguntas[2], preguntas[3], preguntas[4]}, QStringLiteral("Final"),
                            QStringLiteral("Final de junio"), QStringLiteral("Ánimo"));
  ordo::TOrdoTable* historico = Datos().TblHistoExamen;
  // The filter is in force before the table opens. Of the five rows written it lets through the
  // three of "Final", P4 to P6, and they are numbered 1 to 3 rather than by their place in the
  // table.
  historico->SetFilter("DESCRIPCION = 'Final'");
  historico->SetFiltered(true);
  historico->Open();
  TFormImprimeHExamen ventana;
  auto paginas = ventana.QrImprimeHExamen.Prepare();
  ASSERT_EQ(paginas->PageCount(), 1);
  EXPECT_EQ(ventana.QrImprimeHExamen.Title, QStringLiteral("Examen"));
  const std::vector<TCaja> cajas = Cajas(*paginas, 0);
  // Bands follow one another without gaps: 100 + 71 = 171, then 573 and 975 for the second and
  // third question. The footer is placed from the bottom of the page, at 2870 - 74 = 2796.
  const std::vector<TCaja> esperadas = {{tk::bkPageHeader, kArriba, 71},
                                        {tk::bkDetail, kArriba + 71, 402},
                                        {tk::bkDetail, kArriba + 71 + 402, 402},
                                        {tk::bkDetail, kArriba + 71 + 804, 402},
                                        {tk::bkPageFooter, kFondo - 74, 74}};
  EXPECT_EQ(cajas, esperadas);
  const QStringList textos = Texts(*paginas, 0);
  EXPECT_EQ(textos.front(), QStringLiteral("Final de junio"));
  EXPECT_TRUE(textos.contains(QStringLiteral("Ánimo")));
  for (const char* fuera : {"P2", "P3", "Suerte", "Parcial de marzo"})
    EXPECT_FALSE(textos.contains(QString::fromLatin1(fuera))) << fuera;
  for (const char* dentro : {"P4", "P5", "P6", "1", "2", "3"})
    EXPECT_TRUE(textos.contains(QString::fromLatin1(dentro))) << dentro;
  historico->Close();
  historico->SetFiltered(false);
}

// ---- The answer sheet ----------------------------------------------------------

TEST_F(InformesTest, TheAnswerSheetGroupsByTopicAndLevelInPrintOrderAndSkipsAnEmptyLevel) {
  std::vector<TPreguntaPrueba> p = TBancoInformes::Estandar();
  // Print order: Aritmética/Básico, Aritmética/Básico, Geometría/Medio, a
  // Geometría question without a level, then Aritmética/Medio again.
  TPreguntaPrueba sinNivel = p[5];
  // Both the level's text and its code are cleared. The answer gets a text of its own so that this
  // row can be told apart from the P6 row it was copied from.
  sinNivel.Nivel.clear();
  sinNivel.CodNivel = 0;
  sinNivel.Respuesta = QStringLiteral("R sin nivel");
  // Aritmética comes back after Geometría on purpose: groups follow a change between neighbouring
  // rows in print order, so the topic gets a second header instead of its rows being gathered
  // under the first one.
  banco_.Escribir_Examen({p[0], p[1], p[6], sinNivel, p[2]}, QStringLiteral("C"),
                         QStringLiteral("P"));
  Datos().TblExamen->Open();
  Datos().TblExamen->SetIndexName("Orden_Indice");
  TFormImprimeRespuestas ventana;
  auto hoja = ventana.QrImprimeRespuestas.Prepare();
  ASSERT_EQ(hoja->PageCount(), 1);

  const std::vector<TCaja> cajas = Cajas(*hoja, 0);
  int32_t y = kArriba;
  std::vector<TCaja> esperadas;
  // Builds the expected boxes from their heights alone: each starts where the previous one ended,
  // because y is captured by reference. From 100, the bands of 72, 85 and 34 put the first topic
  // header at 291 and the first level header at 346.
  const auto sigue = [&](tk::TBandKind banda, int32_t alto) {
    esperadas.push_back({banda, y, alto});
    y += alto;
  };
  sigue(tk::bkPageHeader, 72);
  sigue(tk::bkChild, 85);
  sigue(tk::bkChild, 34);
  sigue(tk::bkGroupHeader, 55);  // Aritmética
  sigue(tk::bkGroupHeader, 51);  // Básico
  sigue(tk::bkDetail, 72);
  sigue(tk::bkDetail, 72);
  sigue(tk::bkGroupHeader, 55);  // Geometría
  sigue(tk::bkGroupHeader, 51);  // Medio
  sigue(tk::bkDetail, 72);
  sigue(tk::bkDetail, 72);       // no level: no level header
  sigue(tk::bkGroupHeader, 55);  // Aritmética again
  sigue(tk::bkGroupHeader, 51);  // Medio
  sigue(tk::bkDetail, 72);
  // The answer sheet has no page footer.
  EXPECT_EQ(cajas, esperadas);

  // The whole page in print order. The row without a level still prints its label, its number 4
  // and its answer; just "Nivel:" and the level's name are missing before it.
  EXPECT_EQ(Texts(*hoja, 0), QStringList({kTitular,
                                          "RESPUESTAS CORRECTAS",
                                          "Aritmética",
                                          "Nivel:",
                                          "Básico",
                                          "Pregunta Nº:",
                                          "1",
                                          "R1",
                                          "Pregunta Nº:",
                                          "2",
                                          "R2",
                                          "Geometría",
                                          "Nivel:",
                                          "Medio",
                                          "Pregunta Nº:",
                                          "3",
                                          "R7",
                                          "Pregunta Nº:",
                                          "4",
                                          "R sin nivel",
                                          "Aritmética",
                                          "Nivel:",
                                          "Medio",
                                          "Pregunta Nº:",
                                          "5",
                                          "R3"}));
  // Group headers are light grey, framed but at the bottom; the title is
  // centred on its framed band.
  const std::vector<tk::TPreparedItem> items = Items(*hoja, 0, tk::ikBox);
  // The indices follow the list of bands above: 1 is the title band, 3 the first topic header and
  // 5 the first question.
  EXPECT_EQ(items[1].Frame, tk::fsAll);
  EXPECT_EQ(items[3].Frame, tk::fsTop | tk::fsLeft | tk::fsRight);
  EXPECT_TRUE(items[3].Filled);
  EXPECT_EQ(QColor::fromRgba(items[3].FillColor), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(items[5].Frame, tk::fsAll);
  const tk::TPreparedItem titulo = Unico(*hoja, QStringLiteral("RESPUESTAS CORRECTAS")).Item;
  // The centre is compared instead of the left edge, so the check does not depend on how wide the
  // font makes the text. The tolerance of 1 absorbs the halves and roundings of odd widths.
  EXPECT_NEAR(titulo.Left + titulo.Width / 2.0, kIzquierda + 900, 1);
  EXPECT_EQ(titulo.Font.Size, 9.0);
  EXPECT_TRUE(titulo.Font.Bold);
  const tk::TPreparedItem titular = Unico(*hoja, kTitular).Item;
  EXPECT_EQ(titular.Left, kIzquierda + 17);
  EXPECT_EQ(titular.Top, kArriba + 17);
  const tk::TPreparedItem r1 = Unico(*hoja, QStringLiteral("R1")).Item;
  EXPECT_EQ(r1.Left, kIzquierda + 440);
  EXPECT_EQ(r1.Width, 1331);
  // "Nivel:" is printed three times on this page, so the first match is taken here; Unico would
  // fail.
  const tk::TPreparedItem nivel = FindTexts(*hoja, QStringLiteral("Nivel:"))[0].Item;
  EXPECT_EQ(nivel.Left, kIzquierda + 68);
  EXPECT_EQ(nivel.Alignment, tk::raRight);
  EXPECT_EQ(FindTexts(*hoja, QStringLiteral("Básico"))[0].Item.Left, kIzquierda + 152);
  Datos().TblExamen->Close();
}

// ---- The listings --------------------------------------------------------------

struct TListadoCaso {
  TListadoPreguntas Listado;
  // The report's Title, which is not the text in the footer. Both strings are UTF-8 and have to be
  // read with fromUtf8 because of their accents.
  const char* Titulo;
  const char* Pie;
};

// Title and footer are listed separately because neither can be derived from the other: the first
// listing says "Respuestas" in its title and "Respuesta" in its footer, while the last one says
// "Respuestas" in both.
const TListadoCaso kListados[] = {
    {TListadoPreguntas::TodosPR, "Todos los Temas (Preguntas + Respuestas)",
     "Todos los Temas (Preguntas + Respuesta)"},
    {TListadoPreguntas::TodosP, "Todos los Temas (Sólo Preguntas)",
     "Todos los Temas (Sólo Preguntas)"},
    {TListadoPreguntas::TodosR, "Todos los Temas (Sólo Respuestas)",
     "Todos los Temas (Sólo Respuesta)"},
    {TListadoPreguntas::SelePR, "Tema Seleccionado (Preguntas + Respuestas)",
     "Tema Seleccionado (Pregunta + Respuesta)"},
    {TListadoPreguntas::SeleP, "Tema Seleccionado (Sólo Preguntas)",
     "Tema Seleccionado (Sólo Preguntas)"},
    {TListadoPreguntas::SeleR, "Tema Seleccionado (Sólo Respuestas)",
     "Tema Seleccionado (Sólo Respuestas)"},
};

// Prepares a listing through Imprimir_Listado, the way the actions start it.
std::unique_ptr<tk::TQRPrinter> Preparar(TListadoPreguntas listado, const QString& tema,
                                         QString* titulo = nullptr) {
  // Filled in by the callback while the listing is running. The pages are handed to the caller and
  // are read after Imprimir_Listado has finished with the table. If the callback were not called,
  // the result would be null.
  std::unique_ptr<tk::TQRPrinter> paginas;
  Imprimir_Listado(listado, tema, [&](tk::TReport& informe) {
    if (titulo) *titulo = informe.Title;
    paginas = informe.Prepare();
  });
  return paginas;
}

TEST_F(InformesTest, EachListingPrintsTopicsOnNewPagesLevelsAgainAtPageTopsAndItsFooter) {
  banco_.Escribir_Preguntas(TBancoInformes::Estandar());
  // The six listings go through the same checks. What varies between them is taken from
  // Diseno_Listado, so a change in the design moves the expected values along with it; numbers
  // written out here are shared by the listings they are checked on.
  for (const TListadoCaso& caso : kListados) {
    SCOPED_TRACE(caso.Titulo);
    const bool unTema = Listado_De_Un_Tema(caso.Listado);
    const TDisenoListado d = Diseno_Listado(caso.Listado);
    const bool conPregunta = d.ConPregunta;
    // An answer appears in one of two ways: in the detail itself when there is no question, or in
    // a band of its own when AltoRespuesta is above 0. For a listing of questions alone both
    // conditions are false.
    const bool conRespuesta = !conPregunta || d.AltoRespuesta > 0;
    QString titulo;
    // The topic is passed to the all-topics listings too. They must ignore it, which the search
    // for Geometría below confirms.
    auto paginas = Preparar(caso.Listado, QStringLiteral("Aritmética"), &titulo);
    ASSERT_TRUE(paginas);
    EXPECT_EQ(titulo, QString::fromUtf8(caso.Titulo));
    // The listing has closed its table by the time it returns, although its pages are still being
    // read.
    EXPECT_FALSE(Datos().ListaPreg->Active());

    const int32_t piePagina = kFondo - 48;
    // The design is in millimetres and the pages in tenths; Mm converts before the two are
    // compared.
    const int32_t alturaTema = tk::Mm(d.AltoTema);
    for (int32_t p = 0; p < paginas->PageCount(); ++p) {
      SCOPED_TRACE(p);
      const std::vector<TCaja> cajas = Cajas(*paginas, p);
      ASSERT_GE(cajas.size(), 3u);
      EXPECT_EQ(cajas.front(), (TCaja{tk::bkPageHeader, kArriba, 69}));
      EXPECT_EQ(cajas.back(), (TCaja{tk::bkPageFooter, piePagina, 48}));
      // Under the header: a topic header, or the level header reprinted.
      EXPECT_EQ(cajas[1].Banda, tk::bkGroupHeader);
      EXPECT_EQ(cajas[1].Top, kArriba + 69);
      const QStringList textos = Texts(*paginas, p);
      EXPECT_EQ(textos.front(), kTitular);
      EXPECT_TRUE(textos.contains(QString::fromUtf8(caso.Pie)));
      EXPECT_TRUE(textos.contains(QStringLiteral("Pág. %1").arg(p + 1)));
      for (const tk::TPreparedItem& item : Items(*paginas, p)) {
        if (item.Band != tk::bkPageFooter) {
          EXPECT_LE(item.Top + item.Height, piePagina);
        }
      }
    }
    // Topic headers open pages: Aritmética on page 1, Geometría on the page
    // after Aritmética's last (the one-topic listings print Aritmética only).
    const auto algebra = FindTexts(*paginas, QStringLiteral("Aritmética"));
    // Exactly one, even where Aritmética runs over several pages: the topic header is not repeated
    // on a continuation page, unlike the level header.
    ASSERT_EQ(algebra.size(), 1u);
    EXPECT_EQ(algebra[0].Page, 0);
    const auto geometria = FindTexts(*paginas, QStringLiteral("Geometría"));
    if (unTema) {
      EXPECT_TRUE(geometria.empty());
    } else {
      ASSERT_EQ(geometria.size(), 1u);
      // Geometría has no long question, so its four questions fit on the page its header opens,
      // and that page is the last.
      EXPECT_EQ(geometria[0].Page, paginas->PageCount() - 1);
      EXPECT_EQ(Cajas(*paginas, geometria[0].Page)[1],
                (TCaja{tk::bkGroupHeader, kArriba + 69, alturaTema}));
    }
    const std::vector<TCaja> primera = Cajas(*paginas, 0);
    // Order of the boxes on page 1: page header, topic header, the blank child band under it,
    // level header. The frame and fill checks below use the same indices.
    EXPECT_EQ(primera[1], (TCaja{tk::bkGroupHeader, kArriba + 69, alturaTema}));
    EXPECT_EQ(primera[2],
              (TCaja{tk::bkChild, kArriba + 69 + alturaTema, tk::Mm(d.AltoEspacioTema)}));
    EXPECT_EQ(primera[3], (TCaja{tk::bkGroupHeader, primera[2].Top + primera[2].Height, 58}));
    const tk::TPreparedItem tema = algebra[0].Item;
    EXPECT_NEAR(tema.Left + tema.Width / 2.0, kIzquierda + 900, 1);
    EXPECT_EQ(tema.Font.Size, 9.0);
    EXPECT_EQ(Items(*paginas, 0, tk::ikBox)[1].Frame, tk::fsAll);
    EXPECT_TRUE(Items(*paginas, 0, tk::ikBox)[3].Filled);

    // The long question: in the question listings it runs over two pages,
    // the second one starting with the level header reprinted under the
    // page header; an answers-only listing keeps Aritmética on one page.
    if (conPregunta) {
      ASSERT_GE(paginas->PageCount(), unTema ? 2 : 3);
      const std::vector<TCaja> segunda = Cajas(*paginas, 1);
      EXPECT_EQ(segunda[1], (TCaja{tk::bkGroupHeader, kArriba + 69, 58}));
      // Text 0 is the owner's name from the page header, so the reprinted level header supplies
      // texts 1 and 2.
      EXPECT_EQ(Texts(*paginas, 1).mid(1, 2), QStringList({"Nivel:", "Básico"}));
      EXPECT_EQ(segunda[2].Banda, tk::bkDetail);
    } else {
      EXPECT_EQ(paginas->PageCount(), unTema ? 1 : 2);
    }
    // Question and answer bands: details of the designed height, each
    // followed by its framed answer band in the PR listings.
    const std::vector<TCaja> todas = [&] {
      // Puts the boxes of all pages in one list, so that the band printed after each detail can be
      // checked across the whole run.
      std::vector<TCaja> v;
      for (int32_t p = 0; p < paginas->PageCount(); ++p)
        for (const TCaja& c : Cajas(*paginas, p)) v.push_back(c);
      return v;
    }();
    int32_t detalles = 0;
    for (size_t i = 0; i < todas.size(); ++i) {
      if (todas[i].Banda != tk::bkDetail) continue;
      ++detalles;
      if (d.AltoRespuesta > 0) {
        ASSERT_LT(i + 1, todas.size());
        // A fragment of the long question is followed by its continuation.
        if (todas[i + 1].Banda == tk::bkPageFooter) continue;
        EXPECT_EQ(todas[i + 1].Banda, tk::bkChild) << i;
        EXPECT_EQ(todas[i + 1].Height, tk::Mm(d.AltoRespuesta));
      }
    }
    const int32_t preguntas = unTema ? 4 : 8;
    // A lower bound and not an equality: a question split over two pages counts once for each
    // fragment, so four questions can give five details.
    EXPECT_GE(detalles, preguntas);
    const auto respuesta = FindTexts(*paginas, QStringLiteral("R2"));
    ASSERT_EQ(respuesta.size(), conRespuesta ? 1u : 0u);
    // P2 serves as the ordinary question. The first one has the long text in place of a "P1", and
    // its band is stretched, so its height could not be compared with the design.
    const auto p2 = FindTexts(*paginas, QStringLiteral("P2"));
    ASSERT_EQ(p2.size(), conPregunta ? 1u : 0u);
    if (conPregunta) {
      const tk::TPreparedItem caja = CajaDe(*paginas, p2[0].Page, p2[0].Item);
      EXPECT_EQ(caja.Height, tk::Mm(d.AltoDetalle));
      EXPECT_EQ(caja.Frame, tk::fsAll);
      EXPECT_EQ(p2[0].Item.Left, kIzquierda + tk::Mm(d.TextoLeft));
      EXPECT_EQ(p2[0].Item.Top, caja.Top + tk::Mm(d.TextoTop));
      EXPECT_EQ(p2[0].Item.Width, tk::Mm(d.TextoAncho));
      // Pictures: existing for P1 and P3 only in Aritmética (P2 missing, P4
      // corrupt), and in Geometría for P5 and P7 (P6 a metafile, P8 none).
      for (int32_t n = 2; n <= (unTema ? 4 : 8); ++n) {
        const auto texto = Unico(*paginas, QStringLiteral("P%1").arg(n));
        // In the standard set the odd questions have a readable picture and the even ones do not,
        // so n % 2 is the number expected: 0 for P2, 1 for P3.
        EXPECT_EQ(ImagenesEnBanda(*paginas, texto), n % 2) << n;
      }
      const std::vector<tk::TPreparedItem> fotos = Items(*paginas, 0, tk::ikPicture);
      ASSERT_FALSE(fotos.empty());
      EXPECT_EQ(fotos[0].Left, kIzquierda + 21);
      EXPECT_EQ(fotos[0].Width, 357);
      EXPECT_EQ(fotos[0].Height, 349);
    }
    if (conRespuesta) {
      const tk::TPreparedItem r2 = respuesta[0].Item;
      const tk::TPreparedItem caja = CajaDe(*paginas, respuesta[0].Page, r2);
      EXPECT_EQ(caja.Frame, tk::fsAll);
      // With a question, the answer sits in the child band at a position common to the PR
      // listings. Without one, it takes the question's place in the detail and follows the
      // design's TextoLeft and TextoTop.
      if (conPregunta) {
        EXPECT_EQ(caja.Band, tk::bkChild);
        EXPECT_EQ(r2.Left, kIzquierda + 238);
        EXPECT_EQ(r2.Top, caja.Top + 11);
      } else {
        EXPECT_EQ(caja.Band, tk::bkDetail);
        EXPECT_EQ(caja.Height, tk::Mm(d.AltoDetalle));
        EXPECT_EQ(r2.Left, kIzquierda + tk::Mm(d.TextoLeft));
        EXPECT_EQ(r2.Top, caja.Top + tk::Mm(d.TextoTop));
      }
    }
    // Footer: its text at 1.3, 0.5; "Pág. 1" centred on the band.
    const tk::TPreparedItem pie = FindTexts(*paginas, QString::fromUtf8(caso.Pie))[0].Item;
    EXPECT_EQ(pie.Left, kIzquierda + 13);
    EXPECT_EQ(pie.Top, piePagina + 5);
    EXPECT_TRUE(pie.Font.Bold);
    const tk::TPreparedItem pag = Unico(*paginas, QStringLiteral("Pág. 1")).Item;
    EXPECT_NEAR(pag.Left + pag.Width / 2.0, kIzquierda + 900, 1);
  }
}

TEST_F(InformesTest, AOneTopicListingFiltersOnTheWholeTopicTextAndTheNextListingSeesAll) {
  // Topics picked to confuse a filter: one with an apostrophe, one ending in an asterisk, and
  // "Fís", which is the beginning of two others.
  std::vector<TPreguntaPrueba> p = {
      {QStringLiteral("L'Hôpital"), QStringLiteral("Básico"), QStringLiteral("Límite"),
       QStringLiteral("0"), TImagenPrueba::Ninguna, 1, 1},
      {QStringLiteral("Fís*"), QStringLiteral("Básico"), QStringLiteral("Asterisco"),
       QStringLiteral("a"), TImagenPrueba::Ninguna, 2, 1},
      {QStringLiteral("Física"), QStringLiteral("Básico"), QStringLiteral("Newton"),
       QStringLiteral("n"), TImagenPrueba::Ninguna, 3, 1},
      {QStringLiteral("Fís"), QStringLiteral("Medio"), QStringLiteral("Corto"), QStringLiteral("c"),
       TImagenPrueba::Ninguna, 4, 2},
  };
  banco_.Escribir_Preguntas(p);
  // Returns which of the four questions were printed, in the order of this array and not of the
  // pages, so the expected lists do not depend on the print order.
  const auto preguntas = [](const tk::TQRPrinter& paginas) {
    QStringList encontradas;
    for (const char* texto : {"Límite", "Asterisco", "Newton", "Corto"})
      if (!FindTexts(paginas, QString::fromUtf8(texto)).empty())
        encontradas << QString::fromUtf8(texto);
    return encontradas;
  };
  // The apostrophe is doubled, as in SQL literals; a single one would end the quoted text after
  // the L.
  EXPECT_EQ(Filtro_Tema(QStringLiteral("L'Hôpital")), "Tema = 'L''Hôpital'");
  EXPECT_EQ(preguntas(*Preparar(TListadoPreguntas::SeleP, QStringLiteral("L'Hôpital"))),
            QStringList({"Límite"}));
  // The asterisk counts as a plain character. Read as a wildcard, it would bring in Newton from
  // "Física" and Corto from "Fís" as well.
  EXPECT_EQ(preguntas(*Preparar(TListadoPreguntas::SelePR, QStringLiteral("Fís*"))),
            QStringList({"Asterisco"}));
  // The whole topic has to match: a comparison by prefix would also print Asterisco and Newton.
  EXPECT_EQ(preguntas(*Preparar(TListadoPreguntas::SeleP, QStringLiteral("Fís"))),
            QStringList({"Corto"}));
  // Runs after three filtered listings on the same table; a filter left behind would cut this list
  // short.
  EXPECT_EQ(preguntas(*Preparar(TListadoPreguntas::TodosP, QString())),
            QStringList({"Límite", "Asterisco", "Newton", "Corto"}));
  EXPECT_FALSE(Datos().ListaPreg->Filtered());
  EXPECT_FALSE(Datos().ListaPreg->Active());

  // A topic without questions: one page with the page header and footer.
  auto vacio = Preparar(TListadoPreguntas::SeleR, QStringLiteral("Química"));
  ASSERT_EQ(vacio->PageCount(), 1);
  // Without rows no group starts, so neither a topic nor a level header is printed.
  EXPECT_EQ(Cajas(*vacio, 0), (std::vector<TCaja>{{tk::bkPageHeader, kArriba, 69},
                                                  {tk::bkPageFooter, kFondo - 48, 48}}));
  EXPECT_EQ(Texts(*vacio, 0).mid(0, 3),
            QStringList({kTitular, "Tema Seleccionado (Sólo Respuestas)", "Pág. 1"}));
}

TEST_F(InformesTest, AListingThatFailsStillLeavesTheTableClosedAndUnfiltered) {
  banco_.Escribir_Preguntas(TBancoInformes::Estandar());
  Datos().ListaPreg->Open();  // already open: the listing closes it all the same
  // The exception thrown in the callback has to reach the caller unchanged, and the table must be
  // left in order on that way out as well as on a normal return.
  EXPECT_THROW(Imprimir_Listado(TListadoPreguntas::SeleR, QStringLiteral("Aritmética"),
                                [](tk::TReport&) { throw std::runtime_error("vista"); }),
               std::runtime_error);
  EXPECT_FALSE(Datos().ListaPreg->Active());
  EXPECT_FALSE(Datos().ListaPreg->Filtered());
  // The next listing opens the table by itself and finds all eight answers. With the Aritmética
  // filter still on there would be four.
  auto todas = Preparar(TListadoPreguntas::TodosR, QString());
  for (int32_t n = 1; n <= 8; ++n)
    EXPECT_EQ(FindTexts(*todas, QStringLiteral("R%1").arg(n)).size(), 1u) << n;
}

TEST_F(InformesTest, PicturesDecodedAheadAreTakenOnlyWhileTheirFileIsUnchanged) {
  std::vector<TPreguntaPrueba> p = TBancoInformes::Estandar();
  banco_.Escribir_Preguntas({p[2], p[3], p[5], p[7]});  // existing, corrupt, metafile, none
  ordo::TOrdoTable* tabla = Datos().TablaPreguntas;
  tabla->Open();
  tk::TReportPicture caja;
  // The size of the exam's picture box, 33.3 by 31.0 mm, and larger than the 64 by 48 picture used
  // below once both are read as plain numbers.
  caja.SetBounds(0, 0, 333, 310);
  TImagenesInforme imagenes;
  // Goes through the rows and decodes their pictures before printing. It moves the table's cursor
  // to do so and has to bring it back, or the run would miss the first rows.
  imagenes.Anticipar(tabla, &caja);
  EXPECT_EQ(tabla->RecNo(), 1);  // the run starts from the first row again
  // The picture changes on disk after it was decoded ahead: the new one is
  // printed.
  const QString foto = QString::fromStdString(banco_.Carpeta()) + QStringLiteral("Imagenes/") +
                       TBancoInformes::Nombre_Imagen(TImagenPrueba::Existe);
  QImage roja(64, 48, QImage::Format_RGB32);
  roja.fill(Qt::red);
  ASSERT_TRUE(roja.save(foto, "PNG"));
  // The table is still on row 1, whose file has just been replaced. The red pixel checked below
  // can come only from the new file, not from the picture decoded earlier.
  imagenes.Cargar(&caja, tabla);
  ASSERT_FALSE(caja.Picture.isNull());
  EXPECT_EQ(caja.Picture.size(), QSize(64, 48));  // never enlarged to the box
  EXPECT_EQ(caja.Picture.pixelColor(10, 10), QColor(Qt::red));
  // Corrupt, metafile and no picture: the box is emptied each time.
  for (int32_t fila = 2; fila <= 4; ++fila) {
    SCOPED_TRACE(fila);
    tabla->Next();
    // The box is filled again before each load, so a null picture afterwards proves that Cargar
    // emptied it. Otherwise the previous row's picture would be printed beside a question that has
    // none.
    caja.Picture = roja;
    imagenes.Cargar(&caja, tabla);
    EXPECT_TRUE(caja.Picture.isNull());
  }
  tabla->Close();
}

TEST_F(InformesTest, EmptyExamAndAnswerSheetPrintOnePageOfHeaderAndFooter) {
  // Nothing has been written for this test, so the table is open but has no rows.
  Datos().TblExamen->Open();
  TFormImprimeExamen examen;
  auto paginas = examen.QrImprimeExamen.Prepare();
  ASSERT_EQ(paginas->PageCount(), 1);
  EXPECT_EQ(Cajas(*paginas, 0), (std::vector<TCaja>{{tk::bkPageHeader, kArriba, 71},
                                                    {tk::bkPageFooter, kFondo - 71, 71}}));
  // No row was printed, so the counter stays at 0.
  EXPECT_EQ(examen.Contador, 0);
  TFormImprimeRespuestas respuestas;
  auto hoja = respuestas.QrImprimeRespuestas.Prepare();
  ASSERT_EQ(hoja->PageCount(), 1);
  // The title is printed even without rows, and the label, number and answer texts are absent. The
  // answer sheet has no page footer, so these two texts are all there is.
  EXPECT_EQ(Texts(*hoja, 0), QStringList({kTitular, "RESPUESTAS CORRECTAS"}));
  Datos().TblExamen->Close();
}

}  // namespace
}  // namespace marvolen
