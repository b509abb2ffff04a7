/*
 * Lays out and numbers the exam printouts, with one shared base class for the current and the
 * saved exam. The constructor builds the bands and hooks the handlers; each run then resets the
 * counter and starts decoding pictures, and each detail band takes the next number and its row's
 * picture. The two derived classes choose only the default table and the footer height.
 */
#include "app/print/imprime_examen.h"

#include "app/core/modulo_datos.h"
#include "app/print/diseno_informe.h"
#include "toolkit/report/report_band.h"
#include "toolkit/report/report_element.h"

namespace marvolen {

TInformeExamen::TInformeExamen(tk::TDataSet* tabla, double altoPie) : tabla_(tabla) {
  Preparar_Informe(informe_, QString::fromUtf8(kTituloExamen));
  informe_.SetDataSet(tabla_);
  informe_.BeforePrint = [this](tk::TReport&) { InformeBeforePrint(); };

  PageHeaderBand1 = informe_.AddBand(tk::bkPageHeader);
  Altura(PageHeaderBand1, 7.1);
  Nuevo_Campo(PageHeaderBand1, "M_ENCABEZADO", 2.1, 1.3, 175.7, 4.5, 8, true, true);

  DetailBand1 = informe_.AddBand(tk::bkDetail);
  Altura(DetailBand1, 40.2);
  DetailBand1->Frame = tk::fsAll;
  Nueva_Etiqueta(DetailBand1, QString::fromUtf8(kTextoPreguntaNumero), 4.0, 1.6, 8, false);
  QrlPregunta = Nueva_Etiqueta(DetailBand1, QString(), 20.9, 1.6, 8, true);
  QrImagen = Nueva_Imagen(DetailBand1, 4.0, 6.6, 33.3, 31.0);
  Nuevo_Campo(DetailBand1, "PREGUNTA", 45.8, 1.6, 129.9, 35.7, 8, true, true);
  DetailBand1->BeforePrint = [this](tk::TReportBand&, bool& imprimir) {
    DetailBand1BeforePrint(imprimir);
  };

  PageFooterBand1 = informe_.AddBand(tk::bkPageFooter);
  Altura(PageFooterBand1, altoPie);
  Nuevo_Campo(PageFooterBand1, "M_PIE", 2.1, 1.3, 148.4, 4.5, 8, true, true);
  tk::TReportSystemData* fecha = Nueva_Fecha_Hora(PageFooterBand1, 1.6, 8);
  // Right-aligned in its own box (161.7 to 178.6 mm), not on the band.
  fecha->AlignToBand = false;
  fecha->SetBounds(tk::Mm(161.7), tk::Mm(1.6), tk::Mm(16.9), tk::Mm(4.5));
}

// Without the reset, printing after a preview of 20 questions would start at 21.
void TInformeExamen::InformeBeforePrint() {
  Contador = 0;
  imagenes_.Anticipar(tabla_, QrImagen);
}

void TInformeExamen::DetailBand1BeforePrint(bool&) {
  // Raised before it is shown, so the first question is 1. The number depends on one call per
  // printed row, in order.
  ++Contador;
  QrlPregunta->Caption = QString::number(Contador);
  imagenes_.Cargar(QrImagen, tabla_);
}

// The base class receives a table already resolved from null, and builds the whole report before
// the reference member is bound to it.
TFormImprimeExamen::TFormImprimeExamen(tk::TDataSet* tabla)
    : TInformeExamen(tabla ? tabla : FormDatos->TblExamen, 7.1), QrImprimeExamen(Informe()) {}

TFormImprimeHExamen::TFormImprimeHExamen(tk::TDataSet* tabla)
    : TInformeExamen(tabla ? tabla : FormDatos->TblHistoExamen, 7.4), QrImprimeHExamen(Informe()) {}

}  // namespace marvolen
