// The program Marvolen: the application object and the units' start, then
// the entry routine.
#include "app/core/excepcion.h"
#include "app/main/arranque.h"
#include "app/main/conduccion.h"
#include "toolkit/ui/application.h"

int main(int argc, char** argv) {
  tk::TApplication app(argc, argv);
  // Every exception no window catches ends in the program's error handler,
  // which shows it and writes it to the log beside the program.
  marvolen::Instalar_Manejador(true, {});
  // Driven by a scripted run only when the environment names its socket.
  marvolen::Iniciar_Conduccion();
  return marvolen::Programa_Principal();
}
