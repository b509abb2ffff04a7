#include "app/core/util_ordo.h"

#include "engine/dataset/engine_services.h"
#include "toolkit/data/data_set.h"

namespace marvolen {

TTablaAbierta::TTablaAbierta(tk::TDataSet& tabla) : tabla_(tabla), yaAbierta_(tabla.Active()) {
  if (!yaAbierta_) tabla_.Open();
}

TTablaAbierta::~TTablaAbierta() {
  try {
    if (tabla_.State() == tk::dsEdit || tabla_.State() == tk::dsInsert) tabla_.Cancel();
    if (!yaAbierta_) tabla_.Close();
  } catch (...) {
    // The work's own error, when there is one, is the one that counts.
  }
}

std::string Fecha_Filtro(tk::TDateTime fecha) {
  return ordo::program::DateToFixedText(fecha);
}

}  // namespace marvolen
