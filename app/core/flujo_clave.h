#pragma once
// The moments at which the access password is asked, as routines the main
// window calls. Every prompt depends on Config_CLAVE_HABILITADA alone (never
// on Clave_Guardada), and the prompt itself is TFormPassword.
//
// How the main window wires them:
//  - Entry routine, after the welcome window has shown (its show reads the
//    configuration), before the message loop:
//        if (!Pedir_Clave_Inicio()) -> end the program, no loop, no window.
//    Pedir_Clave_Inicio raises when the configuration cannot be read: show
//    the error (Tratar_Error) and end the program; the password is never
//    skipped because of a failed read.
//  - Main window's creation: SetGanchosClave with its page routines, then
//    Instalar_Flujo_Clave(), which makes the application's minimise event
//    Marcar_Minimizado and its restore event Pedir_Clave. The application
//    object raises both from the main window's own window-state changes
//    (minimised / back from minimised), never from a paint: the window has
//    no paint handler of its own for the password.
//  - FormActivate of the main window: Activar_Ventana_Principal().
//  - AccionConfiguracionExecute: if (Clave_Antes_De_Configuracion()) show
//    the configuration window.
//  - AccionCambioClaveExecute: Mostrar_Nueva_Password() (form_password.h).
//
// Restore (Pedir_Clave), one prompt per restore:
//  - password disabled: Minimizado := false; nothing else (no page switch);
//  - enabled, the application minimised since the password was last given,
//    no prompt on screen: the presentation page comes first (when another
//    page is active: Mostrar_Presentacion, Modo_Actual := 0), then the
//    prompt (Pedir_Clave_Restaurar); the right password clears Minimizado,
//    anything else minimises the application again.

#include <functional>

#include "toolkit/ui/graphics.h"

namespace marvolen {

// What the flow needs of the main window and of the prompt. An empty member
// takes its default.
struct TGanchosClave {
  // Whether the main window shows its presentation page (default: true).
  std::function<bool()> En_Presentacion{};
  // Shows the presentation page and presses SbPresentacion (default:
  // nothing); the flow sets Modo_Actual := 0 afterwards.
  std::function<void()> Mostrar_Presentacion{};
  // Minimises the application (default: the application's main form
  // minimised).
  std::function<void()> Minimizar{};
  // Shows the password prompt modally and returns its modal result
  // (default: Mostrar_Password).
  std::function<tk::TModalResult()> Preguntar{};
};
// Installs the hooks; returns the ones they replace.
TGanchosClave SetGanchosClave(TGanchosClave ganchos);

// Start-up: reads the configuration when the last read failed (raising its
// error), then asks when the password is enabled. True when the program may
// go on (password disabled, or the right one given).
bool Pedir_Clave_Inicio();
// The main window's first activation: Pedir_Clave once, then Ya_Activada.
void Activar_Ventana_Principal();
// The application's minimise event: Minimizado := true.
void Marcar_Minimizado();
// The application's restore event (see above).
void Pedir_Clave();
// Shows the restore prompt (Pidiendo_Clave while it is up); true for the
// right password, otherwise the application is minimised again and false.
bool Pedir_Clave_Restaurar();
// Before the configuration window: true when it may open (password disabled,
// or the prompt answered with the right password).
bool Clave_Antes_De_Configuracion();
// Makes the application's minimise event Marcar_Minimizado and its restore
// event Pedir_Clave.
void Instalar_Flujo_Clave();

}  // namespace marvolen
