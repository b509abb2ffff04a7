/*
 * Gives a generated exam a description and a date and stores it in the exam history, or renames or
 * deletes one already there. Description and date together form the key, so Antes_De_Grabar checks
 * that pair against the history before Grabar hands the work to the history functions. When
 * editing, the key is remembered at the start, because the bound edits overwrite it in the record.
 * Closing the dialog also closes the exam table.
 */
#include "app/exams/ed_guarda_examen.h"

#include <exception>

#include "app/bank/banco_comun.h"
#include "app/core/avisos.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/widgets/boton_fecha.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

// One digit is enough, so separators or blanks alone count as no date. Turning the text into a
// date is left to the record update in Antes_De_Grabar.
bool Fecha_Tecleada(const QString& texto) {
  for (QChar c : texto)
    if (c.isDigit()) return true;
  return false;
}

TFormEdGuardaExamen::TFormEdGuardaExamen(QWidget* owner)
    : TFormEdicion(owner, FormDatos->TblNumExamen,
                   {QStringLiteral("Añadir Examen"), QStringLiteral("Editar Examen"),
                    QStringLiteral("Eliminar Examen")},
                   353, 202) {
  SetName(QStringLiteral("FormEdGuardaExamen"));
  Label1 = new tk::TLabel(PnlDatos);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("Descripción"));
  Label1->SetBounds(20, 24, 90, 16);
  EditDescripcion = new tk::TDBEdit(PnlDatos);
  EditDescripcion->SetName(QStringLiteral("EditDescripcion"));
  EditDescripcion->SetBounds(20, 42, 250, 24);
  EditDescripcion->SetDataSource(FormDatos->DSNumExamen);
  EditDescripcion->SetDataField("DESCRIPCION");
  EditDescripcion->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };

  Label2 = new tk::TLabel(PnlDatos);
  Label2->SetName(QStringLiteral("Label2"));
  Label2->SetCaption(QStringLiteral("Fecha"));
  Label2->SetBounds(20, 84, 90, 16);
  EditFecha = new tk::TDBEdit(PnlDatos);
  EditFecha->SetName(QStringLiteral("EditFecha"));
  EditFecha->SetBounds(20, 102, 100, 24);
  EditFecha->SetDataSource(FormDatos->DSNumExamen);
  EditFecha->SetDataField("FECHA");
  EditFecha->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };

  // Placed beside the date by hand and left unbound: bound, it would enable
  // itself while the row is edited.
  tBotonFecha1 = new tBotonFecha(PnlDatos);
  tBotonFecha1->SetName(QStringLiteral("tBotonFecha1"));
  tBotonFecha1->SetHint(QStringLiteral("Seleccionar una fecha"));
  tBotonFecha1->SetShowHint(true);
  tBotonFecha1->SetBounds(122, 102, 24, 24);
  tBotonFecha1->SetEnabled(false);

  // The handler already in OnClose is kept and called first; assigning the new one alone would
  // lose it.
  auto cerrar = OnClose;
  OnClose = [cerrar](tk::TObject* s, tk::TCloseAction& a) {
    if (cerrar) cerrar(s, a);
    try {
      FormDatos->TblExamen->Close();
    } catch (...) {
      // Closing never raises; the table is what it is.
    }
  };
}

QWidget* TFormEdGuardaExamen::Primer_Control() const {
  return EditDescripcion;
}

bool TFormEdGuardaExamen::Datos_Completos() const {
  return !EditDescripcion->Text().trimmed().isEmpty() && Fecha_Tecleada(EditFecha->Text());
}

void TFormEdGuardaExamen::Despues_De_Preparar() {
  // Taken before the user can type; later this is the only trace of the key the stored exam still
  // has.
  if (Modo() == kModoEditar) anterior_ = Clave_Actual();
}

bool TFormEdGuardaExamen::Antes_De_Grabar() {
  const char* fallo =
      Modo() == kModoAnadir ? "Error al AÑADIR registro." : "Error al EDITAR registro.";
  try {
    tk::TDataSet* num = Tabla();
    // Writes text still waiting in the edits into the record, since the key below is read from the
    // fields and would otherwise miss the last change.
    num->UpdateRecord();
    if (Modo() == kModoAnadir && !Examen_Con_Datos()) return false;
    const TClaveHistorico clave{num->FieldByName("DESCRIPCION")->AsString(),
                                num->FieldByName("FECHA")->AsDateTime()};
    // When editing, the row's own old key is passed along, so saving with description and date
    // unchanged is not reported as a repeat.
    const std::optional<TClaveHistorico> propia =
        Modo() == kModoEditar ? std::optional<TClaveHistorico>(anterior_) : std::nullopt;
    if (Existe_Historico(clave, propia)) {
      Mensaje(QStringLiteral("Atención"), QString::fromUtf8(kTextoClaveRepetida), kAvisoError);
      return false;
    }
  } catch (...) {
    // Any failure, such as a date that cannot be converted, is reported and ends in false, so
    // nothing is saved.
    Excepcion.Tratar_Error(std::current_exception(), fallo);
    return false;
  }
  return true;
}

void TFormEdGuardaExamen::Grabar() {
  if (Modo() == kModoEditar) {
    Renombrar_Historico(anterior_);
    return;
  }
  Guardar_Historico_Nuevo(Preguntar_Sello());
  // The exam table is closed only after the new history entry has been stored, and the message
  // comes last, once both steps have succeeded.
  FormDatos->TblExamen->Close();
  Mensaje(QString::fromUtf8(kTituloGuardarExamen), QString::fromUtf8(kTextoGuardado),
          kAvisoInformacion);
}

void TFormEdGuardaExamen::Eliminar() {
  Eliminar_Historico();
}

}  // namespace marvolen
