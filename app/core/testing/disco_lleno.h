#pragma once
// Test support for the program's windows on a full disk (every write through
// the OS-call seam failing with ENOSPC from one write on) and for fault runs
// in general:
//  - Rondas_Escritura: the writes at which a run's faults start, spread over
//    the writes a sound run made (MARVOLEN_FUZZ_ROUNDS=0 tries every one).
//  - Con_Disco_Lleno: an action run with the disk full from write k on,
//    until the first error box opens (the error's own handling, and
//    whatever follows, write on a sound disk), its message boxes answered
//    as scripted; the error texts shown and the writes asked for.
//  - Comprobar_Tablas: table files of the data folder checked, and mended
//    were it needed (which fails the test), with the program's database
//    closed.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace marvolen::test {

// A write far past every write of a run (a later post may write more than
// the one counted).
inline constexpr int32_t kMasAlla = 100000;

struct TOpcionesRondas {
  // About that many starts, spread evenly, unless MARVOLEN_FUZZ_ROUNDS
  // gives another count.
  int32_t Rondas = 12;
  // kMasAlla last: the same run on a disk that never fills.
  bool MasAlla = true;
};

// The starts among 0 .. escrituras - 1 (every one when the count is 0 or
// less).
std::vector<int32_t> Rondas_Escritura(int32_t escrituras, TOpcionesRondas opciones = {});

struct TCorridaDiscoLleno {
  std::vector<std::string> Errores;  // the error boxes' texts, in order (UTF-8)
  int32_t Escrituras = 0;            // the writes the run asked for
  // Whether a write was refused at all: a later run may write less than the
  // one counted and never reach write k.
  bool Refusada = false;
};

// Runs accion with the disk full from write k on (a sound disk when k < 0);
// its boxes get the answers in order (No once they run out).
TCorridaDiscoLleno Con_Disco_Lleno(int32_t k, std::vector<bool> respuestas,
                                   const std::function<void()>& accion);

// Each table file named (in the program's database "Vudidor") checked and
// mended were it needed; a mended one fails the test.
void Comprobar_Tablas(std::initializer_list<const char*> nombres);

}  // namespace marvolen::test
