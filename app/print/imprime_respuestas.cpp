/*
 * Prints the exam's answer sheet, grouped by topic and level. The constructor builds the bands and
 * hooks the handlers; at print time these fill in the page title, drop level headers that have
 * nothing to show and number the answers. Contador is the only state carried from row to row, and
 * it is reset as each run starts.
 */
#include "app/print/imprime_respuestas.h"

#include "app/core/modulo_datos.h"
#include "app/print/diseno_informe.h"
#include "app/print/imprime_examen.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/field.h"
#include "toolkit/report/report_band.h"
#include "toolkit/report/report_element.h"
#include "toolkit/report/report_font.h"

namespace marvolen {

TFormImprimeRespuestas::TFormImprimeRespuestas(tk::TDataSet* tabla)
    : tabla_(tabla ? tabla : FormDatos->TblExamen) {
  tk::TReport& informe = QrImprimeRespuestas;
  Preparar_Informe(informe, QString::fromUtf8(kTituloExamen));
  informe.SetDataSet(tabla_);
  informe.BeforePrint = [this](tk::TReport&) { QrImprimeRespuestasBeforePrint(); };

  PageHeaderBand1 = informe.AddBand(tk::bkPageHeader);
  Altura(PageHeaderBand1, 7.2);
  QrlTitular = Nueva_Etiqueta(PageHeaderBand1, QString(), 1.7, 1.7, 8, true);
  QrlTitular->AutoSize = false;
  QrlTitular->Stretch = true;
  QrlTitular->SetBounds(tk::Mm(1.7), tk::Mm(1.7), tk::Mm(175.7), tk::Mm(3.6));
  PageHeaderBand1->BeforePrint = [this](tk::TReportBand&, bool& imprimir) {
    PageHeaderBand1BeforePrint(imprimir);
  };

  // The bands are chained: the heading hangs from the page header and the spacing band from the
  // heading, so they follow it in that order.
  ChildBand1 = PageHeaderBand1->AddChild();
  Altura(ChildBand1, 8.5);
  ChildBand1->Frame = tk::fsAll;
  tk::TReportLabel* titulo =
      Nueva_Etiqueta(ChildBand1, QString::fromUtf8(kTextoRespuestasCorrectas), 0, 0, 9, true);
  titulo->AlignToBand = true;
  titulo->Alignment = tk::raCenter;
  // Centred on the band's height too.
  titulo->Top = (ChildBand1->Height - static_cast<int32_t>(tk::LineHeight(titulo->Font))) / 2;

  ChildBand2 = ChildBand1->AddChild();
  Altura(ChildBand2, 3.4);

  // Groups on the topic's code but prints its name, so two codes with the same name still get
  // separate headers.
  QRGroup1 = informe.AddGroupHeader(QStringLiteral("CODTEMA"));
  Altura(QRGroup1, 5.5);
  QRGroup1->Color = kGrisClaro;
  // No bottom line, as the level header or question line that follows draws its own top line.
  QRGroup1->Frame = tk::fsTop | tk::fsLeft | tk::fsRight;
  Nuevo_Campo(QRGroup1, "TEMA", 6.8, 1.1, 0, 0, 8, true, false);

  QRGroup2 = informe.AddGroupHeader(QStringLiteral("CODNIVEL"));
  Altura(QRGroup2, 5.1);
  QRGroup2->Color = kGrisClaro;
  QRGroup2->Frame = tk::fsTop | tk::fsLeft | tk::fsRight;
  tk::TReportLabel* nivel =
      Nueva_Etiqueta(QRGroup2, QString::fromUtf8(kTextoNivel), 6.8, 0.8, 8, false);
  // Right-aligned in the box its text takes at 6.8 mm.
  nivel->Alignment = tk::raRight;
  // Adding 0.999 before the cast rounds a fractional width up so the text is not cut: 71.2 becomes
  // 72, while an exact 71 stays 71.
  nivel->Width = static_cast<int32_t>(tk::TextWidth(nivel->Font, nivel->Caption) + 0.999);
  Nuevo_Campo(QRGroup2, "NIVEL", 15.2, 0.8, 0, 0, 8, true, false);
  QRGroup2->BeforePrint = [this](tk::TReportBand&, bool& imprimir) {
    QRGroup2BeforePrint(imprimir);
  };

  DetailBand1 = informe.AddBand(tk::bkDetail);
  Altura(DetailBand1, 7.2);
  DetailBand1->Frame = tk::fsAll;
  Nueva_Etiqueta(DetailBand1, QString::fromUtf8(kTextoPreguntaNumero), 1.9, 1.7, 8, false);
  QrlPregunta = Nueva_Etiqueta(DetailBand1, QString(), 19.1, 1.7, 8, true);
  Nuevo_Campo(DetailBand1, "RESPUESTA", 44.0, 1.7, 133.1, 3.6, 8, true, true);
  DetailBand1->BeforePrint = [this](tk::TReportBand&, bool& imprimir) {
    DetailBand1BeforePrint(imprimir);
  };
}

void TFormImprimeRespuestas::QrImprimeRespuestasBeforePrint() {
  Contador = 0;
}

void TFormImprimeRespuestas::PageHeaderBand1BeforePrint(bool&) {
  QrlTitular->Caption = Texto_Titular();
}

void TFormImprimeRespuestas::QRGroup2BeforePrint(bool& imprimir) {
  tk::TField* nivel = tabla_->FieldByName("NIVEL");
  // A null or empty level suppresses the header. Otherwise imprimir keeps the value it came with.
  if (nivel->IsNull() || nivel->AsString().empty()) imprimir = false;
}

void TFormImprimeRespuestas::DetailBand1BeforePrint(bool&) {
  // Counts printed rows, not a stored number, so the answers match the exam's numbering only while
  // both reports read the same rows in the same order.
  ++Contador;
  QrlPregunta->Caption = QString::number(Contador);
}

}  // namespace marvolen
