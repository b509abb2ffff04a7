/*
 * Derives the program's folders from one base folder and manages the life of "Temp". Paths are
 * built anew on each call, so a folder set with Fijar_Carpeta_Programa applies to the calls that
 * follow. Emptying and removing "Temp" both count a missing folder as success.
 */
#include "app/core/comun.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <vector>

#include "app/core/util_sistema.h"
#include "platform/file_io.h"
#include "platform/format_settings.h"
#include "platform/os_calls.h"
#include "platform/program_clock.h"

namespace marvolen {

uint8_t Modo_Actual = kModoPresentacion;
uint8_t Modo_Anterior = kModoPresentacion;
uint8_t Pagina_Informacion = kPaginaInformacion;

namespace {

std::string& CarpetaFijada() {
  static std::string carpeta;
  return carpeta;
}

bool ExisteCarpeta(const std::string& carpeta) {
  const int32_t attributes = platform::GetDiskFileAttributes(carpeta);
  return attributes != -1 && (attributes & platform::faDirectory) != 0;
}

}  // namespace

std::string Carpeta_Base() {
  const std::string& fijada = CarpetaFijada();
  if (fijada.empty()) return Carpeta_Programa();
  return fijada;
}

void Fijar_Carpeta_Programa(const std::string& carpeta) {
  // A lone "/" keeps its slash, and Carpeta_Datos then adds none: "/Datos", not "//Datos".
  std::string valor = carpeta;
  while (valor.size() > 1 && valor.back() == '/') valor.pop_back();
  CarpetaFijada() = valor;
}

std::string Carpeta_Datos() {
  std::string base = Carpeta_Base();
  if (base.empty() || base.back() != '/') base += '/';
  return base + "Datos";
}

std::string Carpeta_Temporal() {
  return Unir_Camino(Carpeta_Base(), "Temp");
}

// Subfolders do not count, so a folder holding nothing else answers false.
bool Carpeta_Con_Ficheros(const std::string& carpeta) {
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, Unir_Camino(carpeta, "*"));
  for (const platform::TDiskEntry& entry : entries)
    if (entry.Kind == platform::TDiskEntryKind::File) return true;
  return false;
}

TPreparacionTemporal Preparar_Carpeta_Temporal() {
  TPreparacionTemporal resultado;
  const std::string temporal = Carpeta_Temporal();
  if (ExisteCarpeta(temporal)) {
    if (!Carpeta_Con_Ficheros(temporal)) {
      resultado.Correcta = true;
      return resultado;
    }
    // The copy of an interrupted run: kept under a name of its own.
    const std::string sello =
        platform::FormatDateTime("yyyymmdd\"-\"hhnnss", platform::ProgramNowToTheSecond());
    std::string destino = temporal + "." + sello;
    // Any entry with that name, file or folder, makes it taken; a second copy within the same
    // second gets "-2".
    for (int32_t n = 2; platform::GetDiskFileAttributes(destino) != -1; ++n)
      destino = temporal + "." + sello + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the rename fail if the name was taken after the loop looked; a plain
    // rename could replace an empty folder there.
    if (platform::OsCalls().renameat2(AT_FDCWD, temporal.c_str(), AT_FDCWD, destino.c_str(),
                                      RENAME_NOREPLACE) != 0)
      return resultado;
    // Set before the new folder is made, so the caller learns where the copy went even if that
    // step fails.
    resultado.Copia_Anterior = destino;
  }
  resultado.Correcta = platform::CreateDiskFolder(temporal);
  return resultado;
}

bool Vaciar_Carpeta_Temporal() {
  const std::string temporal = Carpeta_Temporal();
  if (!ExisteCarpeta(temporal)) return true;
  return Borrar_Ficheros(temporal, "*.*", false) && Borrar_Ficheros(temporal, "*", false);
}

bool Borrar_Carpeta_Temporal() {
  const std::string temporal = Carpeta_Temporal();
  if (!ExisteCarpeta(temporal)) return true;
  // A file that could not be deleted ends the work here, with the folder still in place.
  if (!Vaciar_Carpeta_Temporal()) return false;
  return platform::RemoveDiskFolder(temporal);
}

std::string Clave_Tablas() {
  return "vom27";
}

}  // namespace marvolen
