/*
 * Moves questions between the current exam's tables and the saved-exam history, and makes each
 * change of that history inside a transaction. It works on FormDatos' shared cursors: the current
 * TblNumExamen row supplies the key, and a filter built from that key selects the TblHistoExamen
 * rows to copy, rename or delete. The change routines hand their steps to En_Transaccion, which
 * rolls back, reads the history tables again and rethrows on failure. So the caller must first
 * place TblNumExamen on the right row, or leave it in insert or edit with the new key typed.
 */
#include "app/exams/historico.h"

#include <QString>

#include <exception>
#include <memory>
#include <utility>

#include "app/bank/lista_textos.h"
#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_ordo.h"
#include "app/exams/gen_examen.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/field.h"

namespace marvolen {

namespace {

// The text fields an exam row and a history row share.
constexpr const char* kCamposTexto[] = {"TEMA",      "NIVEL",  "PREGUNTA",
                                        "RESPUESTA", "IMAGEN", "CAMINO"};
// The integer fields copied both ways under the same name.
constexpr const char* kCamposEnteros[] = {"NUMPREGUNTA", "CODTEMA", "CODNIVEL"};
// The header and footer, copied both ways.
constexpr const char* kCamposSello[] = {"ENCABEZADO", "PIE", "M_ENCABEZADO", "M_PIE"};

tk::TField* Campo(tk::TDataSet* tabla, const char* nombre) {
  return tabla->FieldByName(nombre);
}

void Copiar(tk::TDataSet* destino, tk::TDataSet* origen, const char* nombre) {
  Campo(destino, nombre)->SetValue(Campo(origen, nombre)->Value());
}

// Holds a dataset's controls still for a loop over its rows.
class TControlesQuietos {
 public:
  // Tied to scope so that the controls come back also when a copy or a deletion throws. Copying is
  // deleted because each copy would enable them once more.
  explicit TControlesQuietos(tk::TDataSet* tabla) : tabla_(tabla) { tabla_->DisableControls(); }
  ~TControlesQuietos() { tabla_->EnableControls(); }
  TControlesQuietos(const TControlesQuietos&) = delete;
  TControlesQuietos& operator=(const TControlesQuietos&) = delete;

 private:
  tk::TDataSet* tabla_;
};

// While a change of the history runs, the saved-exam table's after-scroll
// must not reload the current exam (that would write Examen inside the
// transaction and from a half-changed history): the recover mode is set
// aside and put back afterwards.
class TModoApartado {
 public:
  // Just the recover mode is replaced; with another mode set, the constructor changes nothing and
  // the destructor writes the same value back.
  TModoApartado() : modo_(Modo_Actual) {
    if (modo_ == kModoRecuperarExamen) Modo_Actual = kModoApartado;
  }
  ~TModoApartado() { Modo_Actual = modo_; }
  TModoApartado(const TModoApartado&) = delete;
  TModoApartado& operator=(const TModoApartado&) = delete;

 private:
  static constexpr uint8_t kModoApartado = 0xFF;
  uint8_t modo_;
};

// Reads a table again after a rollback; a failure here must not hide the
// one that made the change fail.
void Releer(tk::TDataSet* tabla) noexcept {
  // A table in insert or edit is left alone, so a key still being typed is not lost to the
  // refresh.
  try {
    if (tabla->Active() && tabla->State() == tk::dsBrowse) tabla->Refresh();
  } catch (...) {
  }
}

// Expects TblNumExamen in insert or edit. The save and the rename use it to put the typed key back
// after a rollback.
void Escribir_Clave(const TClaveHistorico& clave) {
  tk::TDataSet* num = FormDatos->TblNumExamen;
  Campo(num, "DESCRIPCION")->SetAsString(clave.Descripcion);
  Campo(num, "FECHA")->SetAsDateTime(clave.Fecha);
}

}  // namespace

// ---- Filter -------------------------------------------------------------------

std::string Texto_Filtro_Historico(const TClaveHistorico& clave) {
  std::string descripcion;
  descripcion.reserve(clave.Descripcion.size() + 2);
  // A single quote would end the literal early, so L'examen goes in as L''examen.
  for (char c : clave.Descripcion) {
    descripcion += c;
    if (c == '\'') descripcion += '\'';
  }
  return "Descripcion = '" + descripcion + "' and Fecha = '" + Fecha_Filtro(clave.Fecha) + "'";
}

TClaveHistorico Clave_Actual() {
  tk::TDataSet* num = FormDatos->TblNumExamen;
  if (!num->Active() || num->IsEmpty()) return {};
  return {Campo(num, "DESCRIPCION")->AsString(), Campo(num, "FECHA")->AsDateTime()};
}

void Filtrar_Clave(const TClaveHistorico& clave) {
  tk::TDataSet* histo = FormDatos->TblHistoExamen;
  // The filter stays off while its text and options change, so no rows are selected by the new
  // text with the old options or the reverse.
  histo->SetFiltered(false);
  histo->SetFilter("");
  histo->SetFilterOptions(tk::TFilterOptions{tk::foNoPartialCompare});
  histo->SetFilter(Texto_Filtro_Historico(clave));
  histo->SetFiltered(true);
}

void Filtrar_Historico() {
  Filtrar_Clave(Clave_Actual());
}

// ---- Copies -------------------------------------------------------------------

void Historico_a_Examen() {
  tk::TDataSet* histo = FormDatos->TblHistoExamen;
  tk::TDataSet* examen = FormDatos->TablaExamen;
  TControlesQuietos quietos(examen);
  // Walks whatever the filter on TblHistoExamen lets through, so the filter must be set first. The
  // rows are added to those TablaExamen already holds; nothing is emptied here.
  histo->First();
  while (!histo->Eof()) {
    examen->Append();
    for (const char* campo : kCamposTexto) Copiar(examen, histo, campo);
    // The number within the saved exam becomes the code; the CODIGO that Examen_a_Historico stored
    // in the history row is not read back.
    Campo(examen, "CODIGO")->SetValue(Campo(histo, "NUMERO")->Value());
    for (const char* campo : kCamposEnteros) Copiar(examen, histo, campo);
    for (const char* campo : kCamposSello) Copiar(examen, histo, campo);
    examen->Post();
    histo->Next();
  }
}

void Examen_a_Historico(const TSelloHistorico& sello) {
  // Read once, before the loop. For a new save the NumExamen row must already be posted and
  // current, or the questions would go under another key.
  const TClaveHistorico clave = Clave_Actual();
  tk::TDataSet* examen = FormDatos->TblExamen;
  tk::TDataSet* histo = FormDatos->TblHistoExamen;
  TControlesQuietos quietos(examen);
  int32_t numero = 0;
  examen->First();
  while (!examen->Eof()) {
    histo->Append();
    Campo(histo, "DESCRIPCION")->SetAsString(clave.Descripcion);
    Campo(histo, "FECHA")->SetAsDateTime(clave.Fecha);
    for (const char* campo : kCamposTexto) Copiar(histo, examen, campo);
    // Incremented before use, so three questions get 1, 2 and 3 in the order TblExamen is walked.
    Campo(histo, "NUMERO")->SetAsInteger(++numero);
    for (const char* campo : kCamposEnteros) Copiar(histo, examen, campo);
    Copiar(histo, examen, "CODIGO");
    for (const char* campo : kCamposSello) Copiar(histo, examen, campo);
    // Comes after the exam's own header and footer are copied, so a chosen one overwrites them,
    // code and text together, while an unchosen one leaves the copy standing.
    if (sello.Encabezado) {
      Campo(histo, "ENCABEZADO")->SetAsInteger(sello.Encabezado->Codigo);
      Campo(histo, "M_ENCABEZADO")->SetAsString(sello.Encabezado->Texto);
    }
    if (sello.Pie) {
      Campo(histo, "PIE")->SetAsInteger(sello.Pie->Codigo);
      Campo(histo, "M_PIE")->SetAsString(sello.Pie->Texto);
    }
    histo->Post();
    examen->Next();
  }
}

// ---- Changes ------------------------------------------------------------------

void En_Transaccion(const std::function<void()>& trabajo) {
  ordo::TOrdoDatabase* base = FormDatos->DbVudidor;
  // Declared outside the try, so the recover mode is still set aside during the rollback and the
  // refreshes below, which also move the cursors.
  TModoApartado modo;
  try {
    base->StartTransaction();
    trabajo();
    base->Commit(false);
  } catch (...) {
    try {
      // StartTransaction itself may be what failed, or the connection may be gone; then there is
      // nothing to roll back.
      if (base->GetConnected() && base->GetInTransaction()) base->Rollback();
    } catch (...) {
      // The change's own failure is the one reported.
    }
    Releer(FormDatos->TblNumExamen);
    Releer(FormDatos->TblHistoExamen);
    // The inner handler has ended by now, so this rethrows the change's exception and not one from
    // the rollback.
    throw;
  }
}

bool Existe_Historico(const TClaveHistorico& clave, const std::optional<TClaveHistorico>& propia) {
  // Keeping one's own key is no clash: a rename from "Trimestre" to the same description and date
  // answers false without opening a table.
  if (propia && *propia == clave) return false;
  // A separate cursor, because TblNumExamen may be in insert or edit with the typed key, and
  // filtering it would disturb that row.
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetDatabaseName(FormDatos->TblNumExamen->GetDatabaseName());
  tabla.SetTableName(FormDatos->TblNumExamen->GetTableName());
  tabla.SetFilterOptions(tk::TFilterOptions{tk::foNoPartialCompare});
  tabla.SetFilter(Texto_Filtro_Historico(clave));
  tabla.SetFiltered(true);
  tabla.Open();
  const bool existe = !tabla.IsEmpty();
  tabla.Close();
  return existe;
}

void Borrar_Filas_Historico(const TClaveHistorico& clave) {
  tk::TDataSet* histo = FormDatos->TblHistoExamen;
  // Filtrar_Clave leaves the index as it is, so it is dropped here. It is not restored: a caller
  // needing an order afterwards must set it again.
  FormDatos->TblHistoExamen->SetIndexName("");
  Filtrar_Clave(clave);
  TControlesQuietos quietos(histo);
  histo->First();
  while (!histo->IsEmpty()) histo->Delete();
}

void Guardar_Historico_Nuevo(const TSelloHistorico& sello) {
  tk::TDataSet* num = FormDatos->TblNumExamen;
  // Taken from the insert buffer before the Post, because a rollback removes the row and the
  // refresh would lose what was typed.
  const TClaveHistorico clave{Campo(num, "DESCRIPCION")->AsString(),
                              Campo(num, "FECHA")->AsDateTime()};
  try {
    En_Transaccion([&] {
      // Posted first, so that Clave_Actual inside Examen_a_Historico finds the new row as the
      // current one.
      num->Post();
      Examen_a_Historico(sello);
    });
  } catch (...) {
    // The dialog stays with the typed key, ready for another Aceptar.
    try {
      // Browse state means the Post went through and was then rolled back, so a new insert is
      // started with the same key. If the Post itself failed, the row is still in insert and keeps
      // its values.
      if (num->State() == tk::dsBrowse) {
        num->Append();
        Escribir_Clave(clave);
      }
    } catch (...) {
    }
    throw;
  }
}

void Renombrar_Historico(const TClaveHistorico& anterior) {
  tk::TDataSet* num = FormDatos->TblNumExamen;
  ordo::TOrdoTable* histo = FormDatos->TblHistoExamen;
  // The new key is read from the edit buffer, while the old one has to come from the caller, who
  // took it before editing.
  const TClaveHistorico nueva{Campo(num, "DESCRIPCION")->AsString(),
                              Campo(num, "FECHA")->AsDateTime()};
  try {
    En_Transaccion([&] {
      num->Post();
      // With an unchanged key the rows would go on matching the filter after each Post and the
      // loop below would never end.
      if (nueva == anterior) return;
      histo->SetIndexName("");
      Filtrar_Clave(anterior);
      TControlesQuietos quietos(histo);
      // Each row leaves the filter as it takes the new key.
      histo->First();
      while (!histo->IsEmpty()) {
        histo->Edit();
        Campo(histo, "DESCRIPCION")->SetAsString(nueva.Descripcion);
        Campo(histo, "FECHA")->SetAsDateTime(nueva.Fecha);
        histo->Post();
        // The posted row has left the filter, so the walk starts again at the first one left:
        // three rows become two, one, none.
        histo->First();
      }
    });
  } catch (...) {
    try {
      // As in a new save, but the row exists again under its old key after the rollback, so it is
      // put back in edit.
      if (num->State() == tk::dsBrowse && !num->IsEmpty()) {
        num->Edit();
        Escribir_Clave(nueva);
      }
    } catch (...) {
    }
    throw;
  }
}

void Sustituir_Historico(const TSelloHistorico& sello) {
  // The NumExamen row is not touched, so Examen_a_Historico finds this same key again after the
  // old rows are deleted.
  const TClaveHistorico clave = Clave_Actual();
  En_Transaccion([&] {
    Borrar_Filas_Historico(clave);
    Examen_a_Historico(sello);
  });
}

void Eliminar_Historico() {
  // Copied before anything is deleted, since Delete moves TblNumExamen off the row.
  const TClaveHistorico clave = Clave_Actual();
  En_Transaccion([&] {
    Borrar_Filas_Historico(clave);
    FormDatos->TblNumExamen->Delete();
  });
}

bool Examen_Con_Datos() {
  ordo::TOrdoTable* examen = FormDatos->TblExamen;
  // A table already open keeps the index its caller chose. One opened here is left open for the
  // copy that follows.
  if (!examen->Active()) {
    examen->Open();
    examen->SetIndexName("Orden_Indice");
  }
  if (!examen->IsEmpty()) return true;
  Mensaje(QStringLiteral("Atención"), QString::fromUtf8(kTextoSinDatos), kAvisoError);
  return false;
}

// ---- Header and footer --------------------------------------------------------

TSelloHistorico Preguntar_Sello() {
  TSelloHistorico sello;
  if (Confirmar(QStringLiteral("Encabezado"), QString::fromUtf8(kTextoEncabezado), true,
                kAvisoConfirmacion, kBotonesSiNo))
    Elegir_Encabezado([&] {
      tk::TDataSet* tabla = FormDatos->TblEncabezados;
      // Code and text are copied out of the list's current row at the moment of choice, so they no
      // longer depend on that table. If the callback does not run, the optional stays empty and
      // the exam's own header is kept.
      sello.Encabezado = TTextoElegido{Campo(tabla, "CODIGO")->AsInteger(),
                                       Campo(tabla, "ENCABEZADO")->AsString()};
    });
  if (Confirmar(QStringLiteral("Pie"), QString::fromUtf8(kTextoPie), true, kAvisoConfirmacion,
                kBotonesSiNo))
    Elegir_Pie([&] {
      tk::TDataSet* tabla = FormDatos->TblPies;
      sello.Pie =
          TTextoElegido{Campo(tabla, "CODIGO")->AsInteger(), Campo(tabla, "PIE")->AsString()};
    });
  return sello;
}

}  // namespace marvolen
