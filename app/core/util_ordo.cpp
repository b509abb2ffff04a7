#include "app/core/util_ordo.h"

#include "engine/dataset/engine_services.h"
#include "toolkit/data/data_set.h"

namespace marvolen {

namespace {

bool Editando(const tk::TDataSet& tabla) {
  return tabla.State() == tk::dsEdit || tabla.State() == tk::dsInsert;
}

}  // namespace

TTablaAbierta::TTablaAbierta(tk::TDataSet& tabla)
    : tabla_(tabla), yaAbierta_(tabla.Active()), yaEditando_(Editando(tabla)) {
  if (!yaAbierta_) tabla_.Open();
}

TTablaAbierta::~TTablaAbierta() {
  try {
    if (!yaEditando_ && Editando(tabla_)) tabla_.Cancel();
    if (!yaAbierta_) tabla_.Close();
  } catch (...) {
    // The work's own error, when there is one, is the one that counts.
  }
}

std::string Fecha_Filtro(tk::TDateTime fecha) {
  return ordo::program::DateToFixedText(fecha);
}

}  // namespace marvolen
