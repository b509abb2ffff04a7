/*
 * Runs an action while its writes fail for lack of space, and checks what is left behind. A sound
 * run first gives the number of writes, Rondas_Escritura picks starting points among them, and
 * Con_Disco_Lleno repeats the action once for a given start. Comprobar_Tablas then looks at the
 * table files.
 */
#include "app/core/testing/disco_lleno.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "app/core/avisos.h"
#include "app/core/testing/avisos_grabados.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/os_faults.h"

namespace marvolen::test {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

std::vector<int32_t> Rondas_Escritura(int32_t escrituras, TOpcionesRondas opciones) {
  int32_t rondas = opciones.Rondas;
  if (const char* valor = std::getenv("MARVOLEN_FUZZ_ROUNDS")) rondas = std::atoi(valor);
  // 100 writes in 12 rounds give a step of 8, so the starts are 0, 8 ... 96. With fewer writes
  // than rounds the step stays at 1.
  const int32_t paso = rondas <= 0 ? 1 : std::max(1, escrituras / rondas);
  std::vector<int32_t> ks;
  for (int32_t k = 0; k < escrituras; k += paso) ks.push_back(k);
  if (opciones.MasAlla) ks.push_back(kMasAlla);
  return ks;
}

TCorridaDiscoLleno Con_Disco_Lleno(int32_t k, std::vector<bool> respuestas,
                                   const std::function<void()>& accion) {
  TCorridaDiscoLleno corrida;
  TAvisosGrabados avisos(std::move(respuestas));
  {
    TScopedOsFaults fallos;
    if (k >= 0) fallos.Add({.Call = TOsCall::Pwrite, .Error = ENOSPC, .Skip = k, .Times = -1});
    avisos.OnAviso = [&fallos](const TAviso& aviso) {
      if (aviso.Kind == kAvisoError) fallos.Clear();
    };
    accion();
    // The callback refers to fallos, which ends with this block while avisos lives on.
    avisos.OnAviso = nullptr;
    corrida.Escrituras = fallos.Calls(TOsCall::Pwrite);
    corrida.Refusada = fallos.Injected(TOsCall::Pwrite) > 0;
  }
  for (const TAviso& aviso : avisos.Avisos())
    if (aviso.Kind == kAvisoError) corrida.Errores.push_back(aviso.Texto.toStdString());
  return corrida;
}

void Comprobar_Tablas(std::initializer_list<const char*> nombres) {
  for (const char* nombre : nombres) {
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetDatabaseName("Vudidor");
    tabla.SetTableName(nombre);
    EXPECT_TRUE(tabla.RepairTable(false)) << nombre << " needed mending";
  }
}

}  // namespace marvolen::test
