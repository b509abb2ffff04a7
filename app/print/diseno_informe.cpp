/*
 * Gives printouts a shared page, clock and set of band elements. Preparar_Informe sets up the
 * report as a whole, and the other functions add one element each to a band the caller supplies,
 * converting millimetres through tk::Mm. They return the new element so that the caller can adjust
 * it further.
 */
#include "app/print/diseno_informe.h"

#include "app/core/configuracion.h"
#include "platform/program_clock.h"
#include "toolkit/report/page_setup.h"

namespace marvolen {

void Preparar_Informe(tk::TReport& informe, const QString& titulo) {
  informe.Title = titulo;
  // The date and time printed on the pages: the program's clock.
  informe.Clock = [] { return platform::ProgramNow(); };
  tk::TPageSetup pagina;
  // Page measures are plain tenths of a millimetre and do not pass through tk::Mm: 2100 less the
  // margins of 200 and 100 leaves 1800, the 180 mm of a band.
  pagina.TopMargin = 100;
  pagina.Length = 2970;
  pagina.BottomMargin = 100;
  pagina.Width = 2100;
  pagina.LeftMargin = 200;
  pagina.RightMargin = 100;
  pagina.ColumnSpace = 0;
  pagina.Orientation = tk::poPortrait;
  informe.Page = pagina;
  informe.PrintFirstPageHeader = true;
  informe.PrintLastPageFooter = true;
  informe.PrintIfEmpty = true;
}

tk::TReportFont Fuente(double puntos, bool negrita) {
  tk::TReportFont fuente;
  fuente.Family = QStringLiteral("Arial");
  fuente.Size = puntos;
  fuente.Bold = negrita;
  return fuente;
}

void Altura(tk::TReportBand* banda, double alto) {
  banda->Height = tk::Mm(alto);
}

tk::TReportLabel* Nueva_Etiqueta(tk::TReportBand* banda, const QString& texto, double left,
                                 double top, double puntos, bool negrita) {
  auto* etiqueta = banda->Add<tk::TReportLabel>();
  etiqueta->Caption = texto;
  etiqueta->Font = Fuente(puntos, negrita);
  etiqueta->SetBounds(tk::Mm(left), tk::Mm(top), 0, 0);
  return etiqueta;
}

tk::TReportDataText* Nuevo_Campo(tk::TReportBand* banda, const char* campo, double left, double top,
                                 double ancho, double alto, double puntos, bool negrita,
                                 bool estira) {
  auto* texto = banda->Add<tk::TReportDataText>();
  // The name is read as Latin-1, one byte per character, so a UTF-8 name with accents would come
  // out wrong.
  texto->FieldName = QString::fromLatin1(campo);
  texto->Font = Fuente(puntos, negrita);
  // Zero or a negative width turns on automatic sizing; any positive width keeps the given box.
  texto->AutoSize = ancho <= 0;
  texto->Stretch = estira;
  texto->SetBounds(tk::Mm(left), tk::Mm(top), tk::Mm(ancho), tk::Mm(alto));
  return texto;
}

tk::TReportPicture* Nueva_Imagen(tk::TReportBand* banda, double left, double top, double ancho,
                                 double alto) {
  auto* imagen = banda->Add<tk::TReportPicture>();
  imagen->SetBounds(tk::Mm(left), tk::Mm(top), tk::Mm(ancho), tk::Mm(alto));
  return imagen;
}

tk::TReportSystemData* Nueva_Fecha_Hora(tk::TReportBand* banda, double top, double puntos) {
  auto* fecha = banda->Add<tk::TReportSystemData>();
  fecha->Data = tk::sdDateTime;
  fecha->Font = Fuente(puntos, true);
  fecha->Alignment = tk::raRight;
  // The right alignment refers to the band rather than to a box, which is why only the top is
  // given below and left, width and height stay 0.
  fecha->AlignToBand = true;
  fecha->SetBounds(0, tk::Mm(top), 0, 0);
  return fecha;
}

tk::TReportSystemData* Nuevo_Numero_Pagina(tk::TReportBand* banda, double top, double puntos) {
  auto* numero = banda->Add<tk::TReportSystemData>();
  numero->Data = tk::sdPageNumber;
  // The prefix holds an accented letter in UTF-8, so it needs fromUtf8, unlike the field names
  // above.
  numero->Prefix = QString::fromUtf8(kPrefijoPagina);
  numero->Font = Fuente(puntos, true);
  numero->Alignment = tk::raCenter;
  numero->AlignToBand = true;
  numero->SetBounds(0, tk::Mm(top), 0, 0);
  return numero;
}

QString Texto_Titular() {
  // The setting is read at the moment of the call; a text already placed on a report does not
  // follow later changes.
  return QString::fromStdString(Config_TITULAR);
}

}  // namespace marvolen
