// Printing the current exam from the generation page over the sample bank:
// "Imprimir" driven by name, the questions answered, each preview's pages
// read (title, questions numbered from 1 in print order, the question's
// picture in its band) and printed to PDF from the preview, the PDF pages
// kept as screenshots (screenshots/report/exams_imprimir_*). An empty exam
// prints nothing; "No" to the answers prints only the exam.
#include "app/exams/imprimir_examen.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/exams/gen_examen.h"
#include "app/exams/sorteo.h"
#include "app/exams/testing/vistas_previas.h"
#include "engine/dataset/ordo_table.h"
#include "platform/random.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using test::Del_Uno;
using test::Examen_En_Orden;
using test::Numeros;
using test::Pagina_Pdf;
using test::Pt;
using test::Sin_Blancos;
using test::TBandaPregunta;
using test::Texto_Pdf;
using test::TVista;
using test::TVistasPrevias;
using tk::test::ClickOn;

class ImprimirExamenVentanaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk::test::ClearModalActions();
    Datos().Abrir_Tablas_Examen();
    Modo_Actual = kModoGenExamen;
    examen_ = tk::CreateForm<TFormExamen>(nullptr);
    tk::test::ShowAndActivate(examen_);
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    delete examen_;
    Modo_Actual = kModoPresentacion;
    tk::test::ProcessEvents();
    platform::Randomize();
  }
  TFormDatos& Datos() { return banco_.Datos(); }

  // An exam of every question of the topic, drawn with a fixed seed.
  void Generar(const std::string& tema) {
    tk::TDataSet* resumen = Datos().TblResumen;
    resumen->Append();
    resumen->FieldByName("TEMA")->SetAsString(tema);
    resumen->FieldByName("CODTEMA")->SetAsInteger(banco_.Cargado().Temas.at(tema));
    resumen->FieldByName("PREGUNTAS")->SetAsInteger(banco_.Preguntas_De(tema));
    resumen->Post();
    platform::RandomSeed(20261213u);
    ASSERT_EQ(Generar_Examen({}).Resultado, TResultadoGeneracion::Generado);
  }

  test::TBancoPrueba banco_;
  TFormExamen* examen_ = nullptr;
};

TEST_F(ImprimirExamenVentanaTest, TheExamAndItsAnswersPrintInTheirOrderNumberedFromOne) {
  Generar("Matemáticas");
  const auto filas = Examen_En_Orden(banco_);
  ASSERT_GE(filas.size(), 7u);  // more than a page of question bands
  std::vector<QString> preguntas, respuestas;
  int32_t conImagen = -1;
  for (size_t i = 0; i < filas.size(); ++i) {
    respuestas.push_back(Sin_Blancos(QString::fromStdString(filas[i][2])));
    preguntas.push_back(Sin_Blancos(QString::fromStdString(filas[i][3])));
    if (!filas[i][1].empty()) conImagen = static_cast<int32_t>(i);
  }
  ASSERT_GE(conImagen, 0) << "the topic has a question with a picture";

  const QString pdfExamen = QStringLiteral("exams_imprimir_examen");
  const QString pdfRespuestas = QStringLiteral("exams_imprimir_respuestas");
  {
    // "Sí" to printing the exam, to the answers, to printing them.
    test::TAvisosGrabados avisos({true, true, true});
    TVistasPrevias vistas({pdfExamen, pdfRespuestas});
    // Whatever order the exam's table was left in, the print puts its own.
    Datos().TblExamen->SetIndexName("");
    ClickOn(examen_->SbImprimir);
    ASSERT_EQ(vistas.Vistas().size(), 2u);
    ASSERT_EQ(avisos.Count(), 3);
    EXPECT_EQ(avisos.Avisos()[1].Caption, QString::fromUtf8(kTituloRespuestas));
    EXPECT_EQ(avisos.Textos()[1], kTextoImprimirRespuestas);

    const TVista& examen = vistas.Vistas()[0];
    EXPECT_EQ(examen.Titulo, QStringLiteral("Examen"));
    EXPECT_GE(examen.Paginas, 2);
    EXPECT_EQ(Numeros(examen), Del_Uno(filas.size()));
    std::vector<QString> impresas;
    for (const TBandaPregunta& b : examen.Bandas) impresas.push_back(Sin_Blancos(b.Texto));
    EXPECT_EQ(impresas, preguntas);  // in INDICE order
    // The one picture, in the band of its question, 5 mm below the text.
    ASSERT_EQ(examen.Imagenes.size(), 1u);
    const auto& [paginaImagen, imagen] = examen.Imagenes[0];
    const TBandaPregunta& banda = examen.Bandas[conImagen];
    EXPECT_EQ(paginaImagen, banda.Pagina);
    EXPECT_NEAR(imagen.Top - banda.Item.Top, 50, 1);

    const TVista& hoja = vistas.Vistas()[1];
    EXPECT_EQ(hoja.Titulo, QStringLiteral("Examen"));
    EXPECT_TRUE(hoja.Textos.contains(QStringLiteral("RESPUESTAS CORRECTAS")));
    EXPECT_EQ(Numeros(hoja), Del_Uno(filas.size()));
    std::vector<QString> impresasR;
    for (const TBandaPregunta& b : hoja.Bandas) impresasR.push_back(Sin_Blancos(b.Texto));
    EXPECT_EQ(impresasR, respuestas);
    EXPECT_TRUE(hoja.Imagenes.empty());

    // The page's table is closed again and the mode unchanged.
    EXPECT_FALSE(Datos().TblExamen->Active());
    EXPECT_EQ(Modo_Actual, kModoGenExamen);

    // The PDFs hold what the previews showed: the picture drawn in its box.
    const QImage p = Pagina_Pdf(pdfExamen, paginaImagen + 1);
    ASSERT_FALSE(p.isNull());
    int32_t oscuros = 0;
    for (int32_t y = Pt(imagen.Top) + 2; y < Pt(imagen.Top + imagen.Height) - 2; ++y)
      for (int32_t x = Pt(imagen.Left) + 2; x < Pt(imagen.Left + imagen.Width) - 2; ++x)
        if (p.pixelColor(x, y).lightness() < 200) ++oscuros;
    EXPECT_GT(oscuros, 50) << "the picture's box is empty in the PDF";
    const QString texto = Texto_Pdf(pdfExamen);
    EXPECT_EQ(texto.count(QStringLiteral("Pregunta Nº:")), static_cast<int64_t>(filas.size()));
    const QString textoR = Texto_Pdf(pdfRespuestas);
    EXPECT_TRUE(textoR.contains(QStringLiteral("RESPUESTAS CORRECTAS")));
    EXPECT_FALSE(Pagina_Pdf(pdfRespuestas, 1).isNull());
  }
}

TEST_F(ImprimirExamenVentanaTest, AnEmptyExamPrintsNothingAndNoToTheAnswersPrintsOnlyTheExam) {
  {
    test::TAvisosGrabados avisos;
    TVistasPrevias vistas({});
    ClickOn(examen_->SbImprimir);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Atención"));
    EXPECT_EQ(avisos.Textos()[0], kTextoSinDatosImprimir);
    EXPECT_FALSE(Datos().TblExamen->Active());
  }
  Generar("Lengua Castellana");
  {
    // "No" to printing from the preview, then "No" to the answers.
    test::TAvisosGrabados avisos({false, false});
    TVistasPrevias vistas({QStringLiteral("exams_imprimir_solo_examen")});
    examen_->AccionImprimeExamen->Execute();
    ASSERT_EQ(vistas.Vistas().size(), 1u);
    EXPECT_EQ(Numeros(vistas.Vistas()[0]), Del_Uno(Examen_En_Orden(banco_).size()));
    EXPECT_EQ(avisos.Textos().back(), kTextoImprimirRespuestas);
  }
  EXPECT_FALSE(Datos().TblExamen->Active());
}

}  // namespace
}  // namespace marvolen
