#pragma once
// UtilOrdo: the program's services over the table engine. Fecha_Filtro is
// the text a date takes inside a filter expression.

#include <string>

#include "toolkit/data/date_time.h"

namespace marvolen {

// The engine's fixed date text of the date, "yyyy-mm-dd" (5 March 2004:
// "2004-03-05"), whatever the format settings say. Raises
// platform::EConvertError for a date outside years 1..9999.
std::string Fecha_Filtro(tk::TDateTime fecha);

}  // namespace marvolen
