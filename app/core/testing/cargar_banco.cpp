/*
 * Writes a parsed bank into the data module's tables, opening and closing each table for its own
 * step. The order matters: the pictures folder is checked before the first row, topics and levels
 * come next because the tables give their codes, and the questions then use those codes. Steps
 * already done are not undone here when a later one throws.
 */
#include "app/core/testing/cargar_banco.h"

#include <stdexcept>

#include "app/core/modulo_datos.h"
#include "app/core/shell_file_op.h"
#include "app/core/util_sistema.h"
#include "platform/file_io.h"
#include "toolkit/data/field.h"

namespace marvolen::test {

namespace {

constexpr size_t kLongitudCamino = 60;

// Appends one row per name and reads back the codes the table gave them.
std::map<std::string, int32_t> Agregar_Nombres(ordo::TOrdoTable* tabla, const char* campo,
                                               const std::vector<std::string>& nombres) {
  tabla->Open();
  for (const std::string& nombre : nombres) {
    tabla->Append();
    tabla->FieldByName(campo)->SetAsString(nombre);
    tabla->Post();
  }
  std::map<std::string, int32_t> codigos;
  // A second pass over the whole table, so rows that were there before are in the map too. If a
  // name occurs twice, the code of the later row is kept.
  for (tabla->First(); !tabla->Eof(); tabla->Next())
    codigos[tabla->FieldByName(campo)->AsString()] = tabla->FieldByName("CODIGO")->AsInteger();
  tabla->Close();
  return codigos;
}

void Agregar_Textos(ordo::TOrdoTable* tabla, const char* campo,
                    const std::vector<std::string>& textos) {
  tabla->Open();
  for (const std::string& texto : textos) {
    tabla->Append();
    tabla->FieldByName(campo)->SetAsString(texto);
    tabla->Post();
  }
  tabla->Close();
}

}  // namespace

TBancoCargado CargarBanco(TFormDatos& datos, const TBancoMuestra& banco,
                          const std::string& carpetaImagenes) {
  // A bank without pictures neither checks nor creates the folder, so carpetaImagenes does not
  // matter for it.
  bool conImagenes = false;
  for (const TPreguntaMuestra& pregunta : banco.Preguntas)
    conImagenes = conImagenes || !pregunta.Imagen.empty();
  if (conImagenes) {
    // size() counts bytes, so an accented letter in the path takes two of the 60 when it comes as
    // UTF-8.
    if (carpetaImagenes.size() > kLongitudCamino)
      throw std::invalid_argument("La carpeta de imágenes no cabe en CAMINO: " + carpetaImagenes);
    if (platform::GetDiskFileAttributes(carpetaImagenes) == -1 &&
        !platform::CreateDiskFolder(carpetaImagenes))
      throw std::runtime_error("No se pudo crear " + carpetaImagenes);
  }

  TBancoCargado cargado;
  cargado.Temas = Agregar_Nombres(datos.TablaTemas, "TEMA", banco.Temas);
  cargado.Niveles = Agregar_Nombres(datos.TablaNiveles, "NIVEL", banco.Niveles);

  ordo::TOrdoTable* preguntas = datos.ListaPreg;
  preguntas->Open();
  for (const TPreguntaMuestra& pregunta : banco.Preguntas) {
    // Copied before Append, so a failed copy leaves no half-filled row; the questions posted
    // earlier remain.
    if (!pregunta.Imagen.empty() &&
        !CopiarFichero(banco.Carpeta + pregunta.Imagen,
                       Unir_Camino(carpetaImagenes, pregunta.Imagen)))
      throw std::runtime_error("No se pudo copiar la imagen " + pregunta.Imagen);
    preguntas->Append();
    preguntas->FieldByName("TEMA")->SetAsString(pregunta.Tema);
    preguntas->FieldByName("NIVEL")->SetAsString(pregunta.Nivel);
    preguntas->FieldByName("PREGUNTA")->SetAsString(pregunta.Pregunta);
    preguntas->FieldByName("RESPUESTA")->SetAsString(pregunta.Respuesta);
    // at() throws std::out_of_range if the name read back from the table differs from the bank's,
    // for instance, so a question is not posted with an invented code.
    preguntas->FieldByName("CODTEMA")->SetAsInteger(cargado.Temas.at(pregunta.Tema));
    preguntas->FieldByName("CODNIVEL")->SetAsInteger(cargado.Niveles.at(pregunta.Nivel));
    if (!pregunta.Imagen.empty()) {
      preguntas->FieldByName("IMAGEN")->SetAsString(pregunta.Imagen);
      preguntas->FieldByName("CAMINO")->SetAsString(carpetaImagenes);
    }
    preguntas->Post();
  }
  preguntas->Close();

  Agregar_Textos(datos.TblEncabezados, "ENCABEZADO", banco.Encabezados);
  Agregar_Textos(datos.TblPies, "PIE", banco.Pies);
  return cargado;
}

}  // namespace marvolen::test
