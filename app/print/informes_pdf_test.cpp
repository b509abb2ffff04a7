// The exam and a listing printed to PDF through the printer, as "Imprimir"
// prints them without a preview: the pages drawn back by pdftoppm are kept as
// screenshots (screenshots/report/informe-*.png) and checked for their texts
// and for the question's picture in its box.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <string>

#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/print/impri_listados.h"
#include "app/print/imprime_examen.h"
#include "app/print/imprime_respuestas.h"
#include "app/print/testing/banco_informes.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/report/testing/report_test_support.h"

namespace marvolen {
namespace {

using test::TBancoInformes;
using test::TPreguntaPrueba;

QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  EXPECT_TRUE(proceso.waitForFinished(60000)) << programa.toStdString();
  EXPECT_EQ(proceso.exitCode(), 0)
      << programa.toStdString() << ": " << proceso.readAllStandardError().toStdString();
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

// Prints the report to a PDF kept with the screenshots; its text.
QString Imprimir_Pdf(tk::TReport& informe, const QString& nombre) {
  const QString pdf = tk::test::ArtefactPath(nombre + QStringLiteral(".pdf"));
  QFile::remove(pdf);
  informe.Printer().setOutputFormat(QPrinter::PdfFormat);
  informe.Printer().setOutputFileName(pdf);
  informe.Print();
  return Ejecutar(QStringLiteral("pdftotext"),
                  {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// Page N of the PDF drawn at 72 dpi (a point a pixel), kept as a PNG.
QImage Pagina(const QString& nombre, int32_t pagina) {
  const QString pdf = tk::test::ArtefactPath(nombre + QStringLiteral(".pdf"));
  const QString png = tk::test::ArtefactPath(nombre + QStringLiteral("-p%1").arg(pagina));
  Ejecutar(QStringLiteral("pdftoppm"), {"-r", "72", "-png", "-f", QString::number(pagina), "-l",
                                        QString::number(pagina), "-singlefile", pdf, png});
  return QImage(png + QStringLiteral(".png"));
}

// Points from tenths of a millimetre.
int32_t Pt(int32_t decimas) {
  return static_cast<int32_t>(decimas * 72.0 / 254.0 + 0.5);
}

class InformesPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk::test::EnsureApplication();
    titular_ = Config_TITULAR;
    Config_TITULAR = "Instituto de Pruebas";
  }
  void TearDown() override { Config_TITULAR = titular_; }

  TBancoInformes banco_;
  std::string titular_;
};

TEST_F(InformesPdfTest, TheExamAndItsAnswerSheetPrintToPdfWithTheirPictures) {
  std::vector<TPreguntaPrueba> preguntas = TBancoInformes::Estandar();
  preguntas.erase(preguntas.begin());
  preguntas[0].Pregunta = QStringLiteral(
      "¿Cuál es el resultado de factorizar x² - 5x + 6? Explique el método empleado y compruebe "
      "el resultado multiplicando los factores obtenidos.");
  banco_.Escribir_Examen(preguntas, QStringLiteral("Examen de Matemáticas — 1º B"),
                         QStringLiteral("Tiempo: 50 minutos"));
  ordo::TOrdoTable* examen = banco_.Datos().Datos().TblExamen;
  examen->Open();
  examen->SetIndexName("Orden_Indice");
  TFormImprimeExamen ventana;
  const QString texto = Imprimir_Pdf(ventana.QrImprimeExamen, QStringLiteral("informe-examen"));
  for (const char* esperado :
       {"Examen de Matemáticas — 1º B", "Pregunta Nº:", "factorizar", "Tiempo: 50 minutos", "P8"})
    EXPECT_TRUE(texto.contains(QString::fromUtf8(esperado))) << esperado;
  const QImage p1 = Pagina(QStringLiteral("informe-examen"), 1);
  ASSERT_FALSE(p1.isNull());
  EXPECT_EQ(p1.width(), 595);
  // The first question names a missing file: its box is white. The
  // second one's picture (green with a yellow middle) fills its box at
  // 24.0 mm from the paper's left edge, 6.6 mm into its band: 33.3 x 31.0 mm.
  const int32_t x = Pt(200 + 40), y = Pt(100 + 71 + 66);
  const QColor vacia = p1.pixelColor(x + Pt(333) / 2, y + Pt(310) / 2);
  EXPECT_EQ(vacia, QColor(Qt::white)) << vacia.name().toStdString();
  const int32_t y2 = y + Pt(402);
  const QColor centro = p1.pixelColor(x + Pt(333) / 2, y2 + Pt(310) / 2);
  const QColor borde = p1.pixelColor(x + 3, y2 + 3);
  EXPECT_GT(centro.red(), 200) << centro.name().toStdString();
  EXPECT_GT(borde.green(), 90) << borde.name().toStdString();
  EXPECT_LT(borde.red(), 90) << borde.name().toStdString();
  // Outside the box, beside it, the band is white.
  EXPECT_EQ(p1.pixelColor(x + Pt(333) + 4, y2 + Pt(310) / 2), QColor(Qt::white));

  TFormImprimeRespuestas hoja;
  const QString respuestas =
      Imprimir_Pdf(hoja.QrImprimeRespuestas, QStringLiteral("informe-respuestas"));
  for (const char* esperado : {"Instituto de Pruebas", "RESPUESTAS CORRECTAS", "Nivel:", "R8"})
    EXPECT_TRUE(respuestas.contains(QString::fromUtf8(esperado))) << esperado;
  EXPECT_FALSE(Pagina(QStringLiteral("informe-respuestas"), 1).isNull());
  examen->Close();
}

TEST_F(InformesPdfTest, AListingPrintsToPdfOneTopicAPageWithItsFooters) {
  banco_.Escribir_Preguntas(TBancoInformes::Estandar());
  QString texto;
  int32_t paginas = 0;
  Imprimir_Listado(TListadoPreguntas::TodosPR, QString(), [&](tk::TReport& informe) {
    paginas = informe.Prepare()->PageCount();
    texto = Imprimir_Pdf(informe, QStringLiteral("informe-listado"));
  });
  ASSERT_GE(paginas, 3);
  const QString info = Ejecutar(QStringLiteral("pdfinfo"),
                                {tk::test::ArtefactPath(QStringLiteral("informe-listado.pdf"))});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(paginas))))
      << info.toStdString();
  for (int32_t p = 1; p <= paginas; ++p)
    EXPECT_TRUE(texto.contains(QStringLiteral("Pág. %1").arg(p))) << p;
  EXPECT_EQ(texto.count(QStringLiteral("Todos los Temas (Preguntas + Respuesta)")), paginas);
  EXPECT_TRUE(texto.contains(QStringLiteral("Geometría")));
  for (int32_t p = 1; p <= paginas; ++p)
    EXPECT_FALSE(Pagina(QStringLiteral("informe-listado"), p).isNull());
}

}  // namespace
}  // namespace marvolen
