#pragma once
// The program's entry routine: one copy per user (tSharedMem), then the main
// window, the data module (the engine starts, the tables are checked and
// upgraded), the welcome window while the configuration is read, the access
// password when it is enabled, the message loop; and, on every path out,
// the release: the main window, the welcome window, the data module, the
// engine (its session list), and the guard last, so no later copy starts
// while this one still holds table files.
//
// The application object exists before the routine runs (main makes it).
// A refused password, a configuration that cannot be read and an error
// while the windows are made end the run before the message loop; the error
// is shown and logged by the program's error handler.

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/main/shared_mem.h"

namespace marvolen {

struct TOpcionesArranque {
  TOpcionesGuardia Guardia;
  // Told of the moments of the run, in order (tests and the start-up
  // benchmark): "otra_copia" (this copy ends: another one runs),
  // "principal_creada", "principal_pintada" (the main window's first
  // paint), "presentada" (the first show's work is done, the welcome window
  // gone), "mostrar" (another copy asked this one to come forward),
  // "bucle_terminado" (the message loop returned).
  std::function<void(std::string_view momento)> Observador;
};

// Runs the program; returns the process's exit status (0, or 1 when an
// error ended it).
int32_t Programa_Principal(const TOpcionesArranque& opciones = {});

}  // namespace marvolen
