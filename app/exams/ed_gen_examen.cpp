/*
 * Lets the user set how many questions a proposal row asks for, by typing or with the spin button.
 * The edit is bound to PREGUNTAS, so the quantity reaches the record by itself, and each change
 * decides anew whether Aceptar is enabled. On accepting, Antes_De_Grabar compares the quantity
 * with what the current auxiliary row offers, and Grabar then copies topic and level from that
 * same row. The auxiliary table must therefore stay on its row while the dialog is open.
 */
#include "app/exams/ed_gen_examen.h"

#include "app/bank/banco_comun.h"
#include "app/core/avisos.h"
#include "app/core/modulo_datos.h"
#include "app/exams/sorteo.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/spin_button.h"

namespace marvolen {

TFormEdGenExamen::TFormEdGenExamen(QWidget* owner)
    : TFormEdicion(
          owner, FormDatos->TblResumen,
          {QStringLiteral("Añadir Nº de preguntas"), QStringLiteral("Editar Nº de preguntas"),
           QStringLiteral("Eliminar Nº de preguntas")},
          300, 110) {
  SetName(QStringLiteral("FormEdGenExamen"));
  LblNivel = new tk::TLabel(PnlDatos);
  LblNivel->SetName(QStringLiteral("LblNivel"));
  LblNivel->SetBounds(14, 12, 270, 16);
  LblNivel->SetCaption(QStringLiteral("Nivel: ") + QString::fromStdString(Nivel_Seleccionado));
  Label1 = new tk::TLabel(PnlDatos);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("Número de Preguntas"));
  Label1->SetBounds(14, 42, 140, 16);
  EditNumPreguntas = new tk::TDBEdit(PnlDatos);
  EditNumPreguntas->SetName(QStringLiteral("EditNumPreguntas"));
  EditNumPreguntas->SetBounds(160, 38, 80, 24);
  EditNumPreguntas->SetDataSource(FormDatos->DsResumen);
  EditNumPreguntas->SetDataField("PREGUNTAS");
  EditNumPreguntas->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };
  SpinButton1 = new tk::TSpinButton(PnlDatos);
  SpinButton1->SetName(QStringLiteral("SpinButton1"));
  SpinButton1->SetBounds(242, 38, 18, 24);
  SpinButton1->OnUpClick = [this](tk::TObject* s) { SpinButton1UpClick(s); };
  SpinButton1->OnDownClick = [this](tk::TObject* s) { SpinButton1DownClick(s); };
  // Unlike the bank's dialogs, an edit starts with Aceptar disabled: the
  // quantity is accepted once it has been changed (typed or spun).
  OnShow = [this](tk::TObject* s) {
    // FormShow is called from here because this handler takes the OnShow slot, and it runs first
    // so that the disabling below has the last word.
    FormShow(s);
    if (Modo() == kModoEditar) BtnAceptar->SetEnabled(false);
  };
}

QWidget* TFormEdGenExamen::Primer_Control() const {
  return EditNumPreguntas;
}

// Blanks around the number are ignored; "12a" or an empty text returns false and leaves cantidad
// at 0.
bool TFormEdGenExamen::Cantidad(int32_t& cantidad) const {
  bool ok = false;
  cantidad = EditNumPreguntas->Text().trimmed().toInt(&ok);
  return ok;
}

bool TFormEdGenExamen::Datos_Completos() const {
  int32_t cantidad = 0;
  return Cantidad(cantidad) && cantidad > 0;
}

void TFormEdGenExamen::Sumar(int32_t paso) {
  tk::TDataSet* resumen = Tabla();
  // Outside an insert or edit, as when deleting, the record takes no values, so the spin does
  // nothing.
  if (resumen->State() != tk::dsInsert && resumen->State() != tk::dsEdit) return;
  // The spin counts from what the edit shows, typed or not yet written.
  tk::TField* campo = resumen->FieldByName("PREGUNTAS");
  int32_t valor = 0;
  if (!Cantidad(valor)) valor = campo->AsInteger();
  valor += paso;
  // Stepping down from 1 gives 0, and from 0 it stays 0. Datos_Completos refuses 0, so Aceptar
  // goes grey there.
  campo->SetAsInteger(valor < 1 ? 0 : valor);
  Actualizar_Boton_Aceptar();
}

void TFormEdGenExamen::SpinButton1UpClick(tk::TObject*) {
  Sumar(1);
}

void TFormEdGenExamen::SpinButton1DownClick(tk::TObject*) {
  Sumar(-1);
}

bool TFormEdGenExamen::Antes_De_Grabar() {
  int32_t cantidad = 0;
  if (!Cantidad(cantidad)) return false;
  tk::TDataSet* aux = FormDatos->TblAux;
  // A closed or empty auxiliary table counts as offering 0 questions, so a positive quantity is
  // refused. With 10 on offer, 10 passes and 11 does not.
  const int32_t disponibles =
      aux->Active() && !aux->IsEmpty() ? aux->FieldByName("PREGUNTAS")->AsInteger() : 0;
  if (cantidad > disponibles) {
    Mensaje(QStringLiteral("Error"), QString::fromUtf8(kTextoErrorCantidad), kAvisoError);
    SetActiveControl(EditNumPreguntas);
    return false;
  }
  return true;
}

void TFormEdGenExamen::Grabar() {
  tk::TDataSet* resumen = Tabla();
  tk::TDataSet* aux = FormDatos->TblAux;
  const std::string nivel = aux->FieldByName("NIVEL")->AsString();
  resumen->FieldByName("TEMA")->SetAsString(aux->FieldByName("TEMA")->AsString());
  resumen->FieldByName("NIVEL")->SetAsString(nivel);
  resumen->FieldByName("CODTEMA")->SetAsInteger(aux->FieldByName("CODTEMA")->AsInteger());
  // No level name means the row covers the topic over all levels; its code is then left null
  // instead of taking a number.
  if (nivel.empty())
    resumen->FieldByName("CODNIVEL")->Clear();
  else
    resumen->FieldByName("CODNIVEL")->SetAsInteger(aux->FieldByName("CODNIVEL")->AsInteger());
  resumen->Post();
}

}  // namespace marvolen
