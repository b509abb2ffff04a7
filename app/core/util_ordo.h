#pragma once
// UtilOrdo: the program's services over the table engine. Fecha_Filtro is
// the text a date takes inside a filter expression; TTablaAbierta keeps a
// table open for one piece of work.

#include <string>

#include "toolkit/data/date_time.h"

namespace tk {
class TDataSet;
}

namespace marvolen {

// Opens a table for the scope of one piece of work unless it was open
// already; on the way out cancels an edit or insert the work left pending
// (never one the caller had started before) and closes the table again when
// it opened it. Leaving never raises, so it never hides the error that made
// the work stop.
class TTablaAbierta {
 public:
  explicit TTablaAbierta(tk::TDataSet& tabla);
  ~TTablaAbierta();
  TTablaAbierta(const TTablaAbierta&) = delete;
  TTablaAbierta& operator=(const TTablaAbierta&) = delete;

 private:
  tk::TDataSet& tabla_;
  bool yaAbierta_;
  bool yaEditando_;
};

// The engine's fixed date text of the date, "yyyy-mm-dd" (5 March 2004:
// "2004-03-05"), whatever the format settings say. Raises
// platform::EConvertError for a date outside years 1..9999.
std::string Fecha_Filtro(tk::TDateTime fecha);

}  // namespace marvolen
