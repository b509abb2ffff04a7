/*
 * Builds a report over an in-memory table with one row per question, a page header, a framed
 * detail band and a page number footer. The callbacks capture this and read OnFila and
 * FilaQueFalla while the report runs, so a test can set both after construction. That capture ties
 * the report to this object's address.
 */
#include "app/print/testing/informes_preview.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace marvolen::test {

TInformePreview::TInformePreview(int32_t preguntas, const QString& titulo) {
  std::vector<QStringList> filas;
  for (int32_t i = 1; i <= preguntas; ++i) {
    filas.push_back({QString::number(i), QStringLiteral("Pregunta número %1 del informe").arg(i)});
  }
  datos_ = std::make_unique<tk::test::TReportData>(QStringList{"NUMERO", "PREGUNTA"}, filas);
  datos_->OnMove = [this](int32_t fila) {
    if (OnFila) OnFila(fila);
  };
  report_.Title = titulo;
  report_.SetDataSet(datos_->DataSet());
  report_.BeforePrint = [this](tk::TReport&) { ++runs_; };

  tk::TReportBand* cabecera = report_.AddBand(tk::bkPageHeader);
  cabecera->Height = 100;
  auto* rotulo = cabecera->Add<tk::TReportLabel>();
  // Only the header label gets the placeholder; the report's own Title stays empty.
  rotulo->Caption = titulo.isEmpty() ? QStringLiteral("(sin título)") : titulo;
  rotulo->SetBounds(0, 20, 1800, 60);
  rotulo->Font.Size = 12;
  rotulo->Font.Bold = true;

  tk::TReportBand* detalle = report_.AddBand(tk::bkDetail);
  // Lengths are in tenths of a millimetre, so 600 is 6 cm. Four bands and the 1 cm header take 25
  // cm of A4's 29.7, which leaves no room for a fifth.
  detalle->Height = 600;
  detalle->Frame = tk::fsAll;
  auto* etiqueta = detalle->Add<tk::TReportLabel>();
  etiqueta->Caption = QStringLiteral("Pregunta Nº:");
  etiqueta->SetBounds(40, 16, 170, 45);
  auto* numero = detalle->Add<tk::TReportDataText>();
  numero->FieldName = QStringLiteral("NUMERO");
  numero->SetBounds(220, 16, 150, 45);
  numero->Font.Bold = true;
  auto* pregunta = detalle->Add<tk::TReportDataText>();
  pregunta->FieldName = QStringLiteral("PREGUNTA");
  pregunta->SetBounds(458, 16, 1299, 357);
  pregunta->Font.Bold = true;
  pregunta->Stretch = true;
  detalle->BeforePrint = [this](tk::TReportBand&, bool&) {
    const int32_t fila = datos_->FieldText(QStringLiteral("NUMERO")).toInt();
    // Rows count from 1, so the default FilaQueFalla of 0 matches none.
    if (fila == FilaQueFalla) {
      throw std::runtime_error("Fallo de prueba en la fila " + std::to_string(fila));
    }
  };

  tk::test::AddPageNumberFooter(report_, tk::raCenter);
}

TInformePreview::~TInformePreview() = default;

}  // namespace marvolen::test
