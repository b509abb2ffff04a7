#include "app/core/util_ordo.h"

#include "engine/dataset/engine_services.h"

namespace marvolen {

std::string Fecha_Filtro(tk::TDateTime fecha) {
  return ordo::program::DateToFixedText(fecha);
}

}  // namespace marvolen
