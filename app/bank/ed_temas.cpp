/*
 * Edits a topic's name and carries renames and deletions over to its questions. The base dialog
 * asks Datos_Completos whether Aceptar may be enabled, then calls Grabar or Eliminar inside its
 * guarded block. Exceptions are therefore left to travel up to it, which keeps the dialog open.
 */
#include "app/bank/ed_temas.h"

#include "app/bank/banco_comun.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

TFormEdTemas::TFormEdTemas(QWidget* owner)
    : TFormEdicion(owner, FormDatos->TblTemas,
                   {QStringLiteral("Añadir Tema"), QStringLiteral("Editar Tema"),
                    QStringLiteral("Eliminar Tema")},
                   457, 97) {
  SetName(QStringLiteral("FormEdTemas"));
  Label1 = new tk::TLabel(PnlDatos);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("Tema"));
  Label1->SetBounds(14, 19, 40, 16);
  EditTema = new tk::TDBEdit(PnlDatos);
  EditTema->SetName(QStringLiteral("EditTema"));
  EditTema->SetCharCase(tk::ecUpperCase);
  EditTema->SetBounds(60, 15, 380, 24);
  EditTema->SetDataSource(FormDatos->DSTemas);
  EditTema->SetDataField("TEMA");
  EditTema->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };
}

QWidget* TFormEdTemas::Primer_Control() const {
  return EditTema;
}

// A name made only of spaces counts as empty.
bool TFormEdTemas::Datos_Completos() const {
  return !EditTema->Text().trimmed().isEmpty();
}

void TFormEdTemas::Grabar() {
  tk::TDataSet* temas = Tabla();
  // If an earlier Aceptar posted the topic and then failed while renaming the questions, the table
  // already browses, so only the rename runs again.
  if (temas->State() != tk::dsBrowse) temas->Post();
  if (Modo() != kModoEditar) return;
  Renombrar_En_Preguntas("CODTEMA", temas->FieldByName("CODIGO")->AsInteger(), "TEMA",
                         temas->FieldByName("TEMA")->AsString());
}

void Eliminar_Preguntas_Del_Tema() {
  tk::TDataSet* preguntas = FormDatos->TblPreguntas;
  // Remembers whether the table was already open, so that both the normal and the failing exit
  // leave it as found.
  const bool abierta = preguntas->Active();
  if (!abierta) preguntas->Open();
  try {
    preguntas->First();
    while (!preguntas->Eof()) preguntas->Delete();
  } catch (...) {
    if (!abierta) preguntas->Close();
    throw;
  }
  if (!abierta) preguntas->Close();
}

void TFormEdTemas::Eliminar() {
  // Questions go first: if one deletion throws, the topic still exists and the deletion can be
  // repeated.
  Eliminar_Preguntas_Del_Tema();
  Tabla()->Delete();
}

}  // namespace marvolen
