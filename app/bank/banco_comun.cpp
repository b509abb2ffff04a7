/*
 * Shared state and helpers for the question bank's list windows and edit dialogs. A list window's
 * mode reaches its dialog through Modo_Edicion, and the question dialog keeps its picture in
 * Imagen_Nombre and Imagen_Carpeta until the record is written. The other helpers guard, count and
 * caption the data module's tables, and carry a renamed level or topic into the questions that
 * hold a copy of its name.
 */
#include "app/bank/banco_comun.h"

#include <QFileInfo>

#include <array>
#include <exception>
#include <utility>

#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "engine/dataset/ordo_table.h"
#include "platform/code_page.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/image.h"

namespace marvolen {

uint8_t Modo_Edicion = kModoAnadir;
QString Imagen_Nombre;
QString Imagen_Carpeta;

namespace {

// Counts bytes in code page 1252, the unit of the column limits: "Año" is 4 bytes in UTF-8 but 3
// here.
size_t Longitud_Guardada(const QString& texto) {
  return platform::Utf8ToCodePage(1252, texto.toStdString()).size();
}

}  // namespace

bool Imagen_Cabe(const QString& nombre, const QString& carpeta) {
  try {
    return Longitud_Guardada(nombre) <= static_cast<size_t>(kLongitudImagen) &&
           Longitud_Guardada(carpeta) <= static_cast<size_t>(kLongitudCamino);
  } catch (const std::exception&) {
    return false;
  }
}

bool Cargar_Imagen(tk::TImage* imagen, const QString& fichero) {
  imagen->Clear();
  if (!fichero.isEmpty() && QFileInfo(fichero).isFile()) {
    try {
      imagen->LoadFromFile(fichero);
      return true;
    } catch (const std::exception&) {
      // A failed load may have changed the box already, so it is emptied again.
      imagen->Clear();
    }
  }
  // Both failure paths end here. On success the hint is left alone, so a caller reusing the box
  // after a failure must put its own hint back.
  imagen->SetHint(fichero);
  return false;
}

QString Texto_Contador(const QString& prefijo, int32_t registros) {
  // The opening parenthesis belongs to the prefix: " Temas (" with 5 gives " Temas (5 registros)";
  // 0 also takes the plural.
  return prefijo + QString::number(registros) +
         (registros == 1 ? QStringLiteral(" registro)") : QStringLiteral(" registros)"));
}

int32_t Registros(tk::TDataSet* tabla) {
  return tabla && tabla->Active() ? tabla->RecordCount() : 0;
}

bool Puede_Abrir(uint8_t modo, tk::TDataSet* tabla, const TTextosVacia& vacia) {
  if (modo == kModoAnadir || !tabla->IsEmpty()) return true;
  Mensaje(modo == kModoEditar ? vacia.Editar : vacia.Eliminar, vacia.Texto, kAvisoError);
  return false;
}

void Mostrar_Contador_Preguntas() {
  if (!FormDatos || !FormDatos->Ganchos.LblContador) return;
  tk::TDataSet* preguntas = FormDatos->TblPreguntas;
  FormDatos->Ganchos.LblContador(preguntas->Active() ? Texto_Contador_Preguntas(preguntas)
                                                     : std::string("Pregunta: 0/0"));
}

void Renombrar_En_Preguntas(const std::string& campoCodigo, int32_t codigo,
                            const std::string& campoNombre, const std::string& nombre) {
  ordo::TOrdoTable preguntas(nullptr);
  preguntas.SetDatabaseName(FormDatos->TblPreguntas->GetDatabaseName());
  preguntas.SetTableName(FormDatos->TblPreguntas->GetTableName());
  // The filter reads like "CODNIVEL = 3". It tests the code while the loop writes the name, so a
  // posted record still matches it.
  preguntas.SetFilter(campoCodigo + " = " + std::to_string(codigo));
  preguntas.SetFiltered(true);
  preguntas.Open();
  try {
    tk::TField* campo = preguntas.FieldByName(campoNombre);
    for (preguntas.First(); !preguntas.Eof(); preguntas.Next()) {
      if (campo->AsString() == nombre) continue;
      preguntas.Edit();
      campo->SetAsString(nombre);
      preguntas.Post();
    }
  } catch (...) {
    // Drops the half-made edit before the exception goes on to the caller.
    if (preguntas.State() != tk::dsBrowse) preguntas.Cancel();
    throw;
  }
  preguntas.Close();
  tk::TDataSet* pagina = FormDatos->TblPreguntas;
  // Only a table in browse state is refreshed, so an edit in progress there is not disturbed.
  if (pagina->Active() && pagina->State() == tk::dsBrowse) pagina->Refresh();
}

QString Titulo_Listado(TListadoPreguntas listado) {
  // Indexed by the value of TListadoPreguntas, so the order must follow the enum; at() throws on a
  // value beyond the table.
  static const std::array<const char*, kListadosPreguntas> titulos = {
      "Todos los Temas (Preguntas + Respuestas)", "Todos los Temas (Sólo Preguntas)",
      "Todos los Temas (Sólo Respuestas)",        "Tema Seleccionado (Preguntas + Respuestas)",
      "Tema Seleccionado (Sólo Preguntas)",       "Tema Seleccionado (Sólo Respuesta )"};
  return QString::fromUtf8(titulos.at(static_cast<size_t>(listado)));
}

QString Tema_Pregunta_Actual() {
  tk::TDataSet* preguntas = FormDatos ? FormDatos->TblPreguntas : nullptr;
  if (!preguntas || !preguntas->Active() || preguntas->IsEmpty()) return {};
  return QString::fromStdString(preguntas->FieldByName("TEMA")->AsString());
}

}  // namespace marvolen
