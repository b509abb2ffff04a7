/*
 * Supplies a dialog with a single memo and two concrete forms of it, which differ in table, data
 * source, titles, memo name, field and label. The shared class binds the memo to its field and
 * tells the base dialog when the text is filled in. Posting and deleting stay with the base
 * dialog, as Grabar and Eliminar are not overridden here.
 */
#include "app/bank/ed_textos.h"

#include "app/core/modulo_datos.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

TFormEdTexto::TFormEdTexto(QWidget* owner, tk::TDataSet* tabla, tk::TDataSource* origen,
                           TTitulosEdicion titulos, const char* nombreMemo, const char* campo,
                           const QString& etiqueta)
    : TFormEdicion(owner, tabla, std::move(titulos), 759, 189) {
  Label1 = new tk::TLabel(PnlDatos);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(etiqueta);
  Label1->SetBounds(10, 8, 120, 16);
  Memo = new tk::TDBMemo(PnlDatos);
  Memo->SetName(QString::fromLatin1(nombreMemo));
  Memo->SetScrollBars(tk::ssBoth);
  // Without wrapping, a long line stays on one line and is reached with the horizontal scroll bar.
  Memo->SetWordWrap(false);
  Memo->SetBounds(10, 28, 739, 114);
  Memo->SetDataSource(origen);
  Memo->SetDataField(campo);
  // Attached after the binding above, so it reacts to changes made from here on.
  Memo->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };
}

QWidget* TFormEdTexto::Primer_Control() const {
  return Memo;
}

bool TFormEdTexto::Datos_Completos() const {
  return !Memo->Text().trimmed().isEmpty();
}

// DbmEncabezado is a second pointer to the inherited Memo, not another control; the base
// constructor has already created it when this initializer runs.
TFormEdEncabezado::TFormEdEncabezado(QWidget* owner)
    : TFormEdTexto(owner, FormDatos->TblEncabezados, FormDatos->DsEncabezados,
                   {QStringLiteral("Añadir Encabezado"), QStringLiteral("Editar Encabezado"),
                    QStringLiteral("Eliminar Encabezado")},
                   "DbmEncabezado", "ENCABEZADO", QStringLiteral("Encabezado")),
      DbmEncabezado(Memo) {
  SetName(QStringLiteral("FormEdEncabezado"));
}

TFormEdPie::TFormEdPie(QWidget* owner)
    : TFormEdTexto(owner, FormDatos->TblPies, FormDatos->DsPies,
                   {QStringLiteral("Añadir Pie de Informe"), QStringLiteral("Editar Pie de Informe"),
                    QStringLiteral("Eliminar Pie de Informe")},
                   "DbmPie", "PIE", QStringLiteral("Pie")),
      DbmPie(Memo) {
  SetName(QStringLiteral("FormEdPie"));
}

}  // namespace marvolen
