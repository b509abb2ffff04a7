/*
 * Decides whether a backup is overdue, asks the user and runs the given action on a yes. The
 * overload without a date supplies the program's date to the other, which does the work.
 */
#include "app/maint/aviso_copia.h"

#include <QString>

#include <cmath>

#include "app/core/avisos.h"
#include "app/core/configuracion.h"
#include "app/core/util_sistema.h"
#include "platform/format_settings.h"
#include "platform/program_clock.h"

namespace marvolen {

namespace {

// Both texts begin alike; the doubled blank and the missing blank after
// "causa." are the program's own.
constexpr const char* kPrevencion =
    "La copia de seguridad le previene de una posible perdida de datos en caso de producirse "
    "una anomalía en su PC, ya sea por un fallo de corriente, fallo del  hardware o cualquier "
    "otra causa.";
constexpr const char* kPregunta = "¿Desea hacerla en este momento?";

bool Preguntar(const std::string& texto) {
  return Confirmar(QString::fromUtf8(kTituloAvisoCopia), QString::fromStdString(texto), true,
                   kAvisoConfirmacion, kBotonesSiNo);
}

}  // namespace

std::string Texto_Sin_Copia() {
  return std::string(kPrevencion) + kPregunta;
}

std::string Texto_Dias_Sin_Copia(int32_t dias) {
  return std::string(kPrevencion) + "Usted lleva " + std::to_string(dias) +
         " DÍAS sin hacer copia de seguridad. " + kPregunta;
}

bool Aviso_de_Copia_de_Seguridad(const std::function<void()>& hacerCopia, tk::TDateTime hoy) {
  std::string texto;
  // Tested first because 0 is no real date: counting days from it would give a huge number in the
  // text.
  if (Config_F_BACKUP == 0) {
    texto = Texto_Sin_Copia();
  } else {
    const int32_t dias = Dias_Entre(Config_F_BACKUP, hoy);
    // With a limit of 10, a save 10 days ago asks and one 9 days ago does not. A save dated after
    // today gives a negative count, which stays below a positive limit.
    if (dias < Config_DIASBACKUP) return false;
    texto = Texto_Dias_Sin_Copia(dias);
  }
  if (!Preguntar(texto)) return false;
  if (hacerCopia) hacerCopia();
  return true;
}

bool Aviso_de_Copia_de_Seguridad(const std::function<void()>& hacerCopia) {
  return Aviso_de_Copia_de_Seguridad(hacerCopia, platform::ProgramDate());
}

}  // namespace marvolen
