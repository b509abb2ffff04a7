#pragma once
// The large question bank of the program benchmarks: 10^5 questions
// (MARVOLEN_BENCH_PREGUNTAS sets another count) in 200 topics x 5 levels
// ("TEMA t", "NIVEL n", each topic's questions spread over the levels in
// turn), with 2 KB question memos, made through the program's data module.
// It is built once per count and kept in the temporary folder across runs
// ("marvolen_bench_banco_<count>_v<format>"): built in a scratch folder
// beside it and renamed into place only once complete and closed, so a run
// killed half way leaves no half bank. A benchmark works on a copy of it.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/modulo_abierto.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "toolkit/data/field.h"

namespace bench {

inline constexpr int32_t kTemasBanco = 200;
inline constexpr int32_t kNivelesBanco = 5;
inline constexpr int32_t kMemoBanco = 2048;
// Raised when the way the bank is made changes, so older copies are not used.
inline constexpr int32_t kFormatoBanco = 1;

inline int32_t Preguntas_Banco() {
  if (const char* n = std::getenv("MARVOLEN_BENCH_PREGUNTAS"))
    return std::max(kTemasBanco * kNivelesBanco, std::atoi(n));
  return 100000;
}

inline std::string Texto_Pregunta(int32_t tema, int32_t i) {
  std::string texto = "Pregunta " + std::to_string(i) + " del tema " + std::to_string(tema) + " ";
  texto.resize(kMemoBanco, 'x');
  return texto;
}

// Makes the bank in a new program folder ("Datos", "Imagenes", "Help",
// "Informacion", "Temp"), its configuration row written as the program's
// first start writes it.
inline void Llenar_Banco_Grande(const std::string& carpeta) {
  for (const char* sub : {"Datos", "Imagenes", "Help", "Informacion", "Temp"})
    std::filesystem::create_directories(carpeta + "/" + sub);
  marvolen::test::TModuloAbierto modulo(carpeta);
  marvolen::TFormDatos& datos = modulo.Datos();
  datos.TblNiveles->Open();
  for (int32_t n = 1; n <= kNivelesBanco; ++n) {
    datos.TblNiveles->Append();
    datos.TblNiveles->FieldByName("NIVEL")->SetAsString("NIVEL " + std::to_string(n));
    datos.TblNiveles->Post();
  }
  const int32_t porTema = Preguntas_Banco() / kTemasBanco;
  datos.TablaTemas->Open();
  ordo::TOrdoTable* p = datos.TablaPreguntas;
  p->Open();
  for (int32_t t = 1; t <= kTemasBanco; ++t) {
    const std::string tema = "TEMA " + std::to_string(t);
    datos.TablaTemas->Append();
    datos.TablaTemas->FieldByName("TEMA")->SetAsString(tema);
    datos.TablaTemas->Post();
    const int32_t codigo = datos.TablaTemas->FieldByName("CODIGO")->AsInteger();
    for (int32_t i = 0; i < porTema; ++i) {
      const int32_t nivel = 1 + i % kNivelesBanco;
      p->Append();
      p->FieldByName("CODTEMA")->SetAsInteger(codigo);
      p->FieldByName("TEMA")->SetAsString(tema);
      p->FieldByName("CODNIVEL")->SetAsInteger(nivel);
      p->FieldByName("NIVEL")->SetAsString("NIVEL " + std::to_string(nivel));
      p->FieldByName("PREGUNTA")->SetAsString(Texto_Pregunta(t, i));
      p->FieldByName("RESPUESTA")->SetAsString("Respuesta " + std::to_string(i));
      p->Post();
    }
  }
  marvolen::Leer_Configuracion();
  // Closed here, so a failing write-out is an error and not a kept bank.
  datos.Cerrar_Base_Datos();
}

// The kept bank's program folder, made when missing.
inline const std::string& Banco_Grande_Guardado() {
  static const std::string carpeta = [] {
    const std::string destino = platform::GetTempDirectory() + "marvolen_bench_banco_" +
                                std::to_string(Preguntas_Banco()) + "_v" +
                                std::to_string(kFormatoBanco);
    if (std::filesystem::is_directory(destino)) return destino;
    std::string obra = destino + ".XXXXXX";
    if (!mkdtemp(obra.data())) throw std::runtime_error("cannot create the bank's scratch folder");
    try {
      Llenar_Banco_Grande(obra);
      std::filesystem::rename(obra, destino);
    } catch (...) {
      std::error_code ignorado;
      std::filesystem::remove_all(obra, ignorado);
      // Another run may have put its bank in place meanwhile.
      if (std::filesystem::is_directory(destino)) return destino;
      throw;
    }
    return destino;
  }();
  return carpeta;
}

// A copy of the kept bank in the given new folder (the benchmark's to change).
inline void Copiar_Banco_Grande(const std::string& carpeta) {
  std::filesystem::copy(Banco_Grande_Guardado(), carpeta, std::filesystem::copy_options::recursive);
}

}  // namespace bench
