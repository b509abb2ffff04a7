#pragma once
// The common design of the program's printouts: the page every report is
// laid out on (A4 portrait, margins 10 mm top and bottom, 20 mm left and
// 10 mm right, bands 180 mm wide, the page header on the first page and the
// page footer on the last page too, one page of headers and footers for no
// rows), their fonts (Arial, sizes in points) and the elements of their
// bands placed in millimetres from the band's top-left corner. The report
// layer works in tenths of a millimetre; tk::Mm rounds to the nearest.

#include <QColor>
#include <QString>

#include "toolkit/report/report.h"
#include "toolkit/report/report_band.h"
#include "toolkit/report/report_element.h"

namespace marvolen {

// The light grey of the level and topic group headers.
inline const QColor kGrisClaro = QColor(0xC0, 0xC0, 0xC0);
// The page texts.
inline constexpr const char* kPrefijoPagina = "Pág. ";

// Sets the report's title, the page of every printout and the clock whose
// date and time the pages print (the program's).
void Preparar_Informe(tk::TReport& informe, const QString& titulo);

tk::TReportFont Fuente(double puntos, bool negrita);

// A band of the given height in millimetres.
void Altura(tk::TReportBand* banda, double alto);

// A fixed text that takes the width of its text.
tk::TReportLabel* Nueva_Etiqueta(tk::TReportBand* banda, const QString& texto, double left,
                                 double top, double puntos, bool negrita);
// The text of a field of the row in a box of width by height millimetres;
// Estira lets it grow downwards to its whole text. A width of 0 makes the
// box as wide as its text (one line).
tk::TReportDataText* Nuevo_Campo(tk::TReportBand* banda, const char* campo, double left, double top,
                                 double ancho, double alto, double puntos, bool negrita,
                                 bool estira);
// A picture box; the picture is stretched over it.
tk::TReportPicture* Nueva_Imagen(tk::TReportBand* banda, double left, double top, double ancho,
                                 double alto);
// The run's date and time, right-aligned on the band's right edge or at its
// box, and the page number after "Pág. ".
tk::TReportSystemData* Nueva_Fecha_Hora(tk::TReportBand* banda, double top, double puntos);
tk::TReportSystemData* Nuevo_Numero_Pagina(tk::TReportBand* banda, double top, double puntos);

// The title holder's text (Config_TITULAR) as the page headers show it.
QString Texto_Titular();

}  // namespace marvolen
