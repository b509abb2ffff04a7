/*
 * Edits the current level through one data-bound field and, after an edit, copies its name into
 * the level's questions. The base dialog is given the table, captions and size, and calls on the
 * overrides for the first control, the completeness test and the save.
 */
#include "app/bank/ed_niveles.h"

#include "app/bank/banco_comun.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

TFormEdNiveles::TFormEdNiveles(QWidget* owner)
    : TFormEdicion(owner, FormDatos->TblNiveles,
                   {QStringLiteral("Añadir Nivel"), QStringLiteral("Editar Nivel"),
                    QStringLiteral("Eliminar Nivel")},
                   340, 103) {
  SetName(QStringLiteral("FormEdNiveles"));
  Label1 = new tk::TLabel(PnlDatos);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("Nivel"));
  Label1->SetBounds(14, 22, 40, 16);
  EditNivel = new tk::TDBEdit(PnlDatos);
  EditNivel->SetName(QStringLiteral("EditNivel"));
  EditNivel->SetCharCase(tk::ecUpperCase);
  EditNivel->SetBounds(60, 18, 260, 24);
  EditNivel->SetDataSource(FormDatos->DsNiveles);
  EditNivel->SetDataField("NIVEL");
  EditNivel->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };
}

QWidget* TFormEdNiveles::Primer_Control() const {
  return EditNivel;
}

bool TFormEdNiveles::Datos_Completos() const {
  // A name made only of blanks counts as missing.
  return !EditNivel->Text().trimmed().isEmpty();
}

void TFormEdNiveles::Grabar() {
  tk::TDataSet* niveles = Tabla();
  // The level is posted before its questions are touched: if Post throws, no question gets a name
  // the level does not have.
  if (niveles->State() != tk::dsBrowse) niveles->Post();
  // Only an edit can leave questions holding an old name, so the other modes stop here.
  if (Modo() != kModoEditar) return;
  Renombrar_En_Preguntas("CODNIVEL", niveles->FieldByName("CODIGO")->AsInteger(), "NIVEL",
                         niveles->FieldByName("NIVEL")->AsString());
}

}  // namespace marvolen
