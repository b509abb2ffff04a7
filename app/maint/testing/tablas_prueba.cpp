/*
 * Creates, counts and damages small tables for tests. The two table functions open their own table
 * object in the same database and close it before returning, so no handle stays open between
 * calls, while the damage is done on the raw file.
 */
#include "app/maint/testing/tablas_prueba.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"

namespace marvolen::test {

void CrearTablaNumerada(const std::string& nombre, int32_t filas) {
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetDatabaseName("Vudidor");
  tabla.SetTableName(nombre);
  tabla.FieldDefs().Add("CODIGO", tk::ftInteger, 0, true);
  tabla.FieldDefs().Add("TEXTO", tk::ftString, 60, false);
  tabla.IndexDefs().Add("", "CODIGO", tk::TIndexOptions{tk::ixPrimary});
  tabla.CreateTable();
  tabla.Open();
  for (int32_t i = 1; i <= filas; ++i) {
    tabla.Append();
    tabla.FieldByName("CODIGO")->SetAsInteger(i);
    tabla.FieldByName("TEXTO")->SetAsString("fila " + std::to_string(i));
    tabla.Post();
  }
  tabla.Close();
}

int32_t FilasTabla(const std::string& nombre) {
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetDatabaseName("Vudidor");
  tabla.SetTableName(nombre);
  tabla.Open();
  const int32_t filas = tabla.RecordCount();
  tabla.Close();
  return filas;
}

void Estropear_Fichero(const std::string& ruta) {
  const auto tamano = std::filesystem::file_size(ruta);
  // Above 1024 bytes the 512 written from the middle stay inside the file: with 4096 bytes they
  // cover offsets 2048 to 2559. A failed assertion leaves only this function, not the calling
  // test.
  ASSERT_GT(tamano, 1024u) << ruta;
  // Opening for both reading and writing keeps the existing contents; writing alone would empty
  // the file.
  std::fstream f(ruta, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(tamano / 2));
  const std::string basura(512, '\xA5');
  f.write(basura.data(), static_cast<std::streamsize>(basura.size()));
}

}  // namespace marvolen::test
