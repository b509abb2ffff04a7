/*
 * Builds the window that lists page header or footer entries, and stamps the chosen entry onto the
 * rows of the current exam. The base window takes its table, data source, messages and dialog from
 * a TDatosLista filled in by each derived window, so both lists run the same code. A choice
 * travels as the modal result: Elegir sees mrOk and runs the caller's function while the window,
 * and so the open table, still exists. Aplicar_Texto depends on that, since it reads the entry
 * from the table's current record.
 */
#include "app/bank/lista_textos.h"

#include <QFont>

#include <memory>
#include <utility>

#include "app/bank/controles.h"
#include "app/bank/ed_textos.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

inline constexpr int32_t kFilasLista = 3;
inline constexpr int32_t kAltoPanel = 138;

tk::TSpeedButton* Boton(QWidget* parent, const char* nombre, const QString& caption,
                        const QString& hint, int32_t left, tk::TNotifyEvent alPulsar) {
  auto* boton = new tk::TSpeedButton(parent);
  boton->SetName(QString::fromLatin1(nombre));
  boton->SetFlat(true);
  boton->SetCaption(caption);
  boton->SetHint(hint);
  boton->SetShowHint(true);
  boton->SetBounds(left, 3, 90, 24);
  boton->OnClick = std::move(alPulsar);
  return boton;
}

// Writes the current entry of the source into every row of the exam.
void Aplicar_Texto(tk::TDataSet* fuente, const char* campoFuente, const char* campoCodigo,
                   const char* campoCopia) {
  tk::TDataSet* examen = FormDatos->TblExamen;
  // Taken before the table is touched, so that cerrar can tell a table opened here from one the
  // caller had open.
  const bool abierta = examen->Active();
  // The loop below runs from the current row to the end. An exam found open on row 3 of 4 would
  // get only rows 3 and 4 stamped without this First.
  if (abierta)
    examen->First();
  else
    examen->Open();
  const auto cerrar = [&] {
    if (!abierta) examen->Close();
  };
  try {
    // No entry stamps code 0 and an empty text.
    const bool hay = fuente->Active() && !fuente->IsEmpty();
    // Code and text are read once, ahead of the loop, so every row gets the same pair.
    const int32_t codigo = hay ? fuente->FieldByName("CODIGO")->AsInteger() : 0;
    const std::string texto = hay ? fuente->FieldByName(campoFuente)->AsString() : std::string();
    while (!examen->Eof()) {
      examen->Edit();
      examen->FieldByName(campoCodigo)->SetAsInteger(codigo);
      examen->FieldByName(campoCopia)->SetAsString(texto);
      examen->Post();
      examen->Next();
    }
  } catch (...) {
    // A failure between Edit and Post leaves the row in edit state. Cancel drops that pending
    // change before the table is closed or handed back.
    if (examen->State() != tk::dsBrowse) examen->Cancel();
    cerrar();
    throw;
  }
  cerrar();
}

// The unique_ptr frees the window on both returns, and its destructor closes a table it opened, so
// usar has to run before the return. An empty usar is accepted: the choice is then only reported.
template <class TLista>
bool Elegir(const std::function<void()>& usar) {
  std::unique_ptr<TLista> lista(new TLista(nullptr));
  lista->DoCreate();
  if (lista->ShowModal() != tk::mrOk) return false;
  if (usar) usar();
  return true;
}

}  // namespace

// The body reads datos_ and not datos, because the parameter has been moved from by then.
TFormListaTextos::TFormListaTextos(QWidget* owner, TDatosLista datos)
    : tFormBase(owner), datos_(std::move(datos)) {
  SetName(QString::fromLatin1(datos_.Nombre));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetKeyPreview(true);
  SetClientSize(776, 450);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  Navegador = Nuevo_Navegador(ToolBar1, QStringLiteral("Navegador"), datos_.Origen,
                              Pistas_Registros(), 4);
  BtnAnadir = Boton(ToolBar1, "BtnAnadir", QStringLiteral("&Añadir"),
                    QStringLiteral("Añadir un registro"), 112,
                    [this](tk::TObject* s) { BtnAnadirClick(s); });
  BtnEditar = Boton(ToolBar1, "BtnEditar", QStringLiteral("&Editar"),
                    QStringLiteral("Modificar los datos de un registro"), 204,
                    [this](tk::TObject* s) { BtnEditarClick(s); });
  BtnEliminar = Boton(ToolBar1, "BtnEliminar", QStringLiteral("Eli&minar"),
                      QStringLiteral("Eliminar un registro"), 296,
                      [this](tk::TObject* s) { BtnEliminarClick(s); });
  BtnCerrar = Boton(ToolBar1, "BtnCerrar", QStringLiteral("&Cerrar"),
                    QStringLiteral("Cerrar el diálogo"), 388,
                    [this](tk::TObject* s) { BtnCerrarClick(s); });
  SpeedButton1 = Boton(ToolBar1, "SpeedButton1", QStringLiteral("&Seleccionar"),
                       QStringLiteral("Seleccionar encabezado marcado"), 480,
                       [this](tk::TObject* s) { SpeedButton1Click(s); });

  DBCtrlGrid1 = new tk::TDBCtrlGrid(this);
  DBCtrlGrid1->SetName(QStringLiteral("DBCtrlGrid1"));
  DBCtrlGrid1->SetAlign(tk::alClient);
  DBCtrlGrid1->SetRowCount(kFilasLista);
  DBCtrlGrid1->SetSelectedColor(tk::clMaroon);
  DBCtrlGrid1->SetDataSource(datos_.Origen);
  Memo = new tk::TDBMemo(DBCtrlGrid1->Panel());
  Memo->SetName(QString::fromLatin1(datos_.NombreMemo));
  Memo->SetReadOnly(true);
  Memo->SetColor(tk::clInfoBk);
  Memo->SetScrollBars(tk::ssBoth);
  Memo->SetWordWrap(false);
  Memo->SetHint(QStringLiteral("Doble Click para seleccionar encabezado"));
  Memo->SetShowHint(true);
  // The memo is 138 - 16 = 122 high: it runs from 8 to 130, leaving the same margin of 8 above and
  // below within kAltoPanel.
  Memo->SetBounds(8, 8, 739, kAltoPanel - 16);
  Memo->SetDataSource(datos_.Origen);
  Memo->SetDataField(datos_.Campo);
  // Shares the handler of the Seleccionar button, so both ways of choosing end in mrOk.
  Memo->OnDblClick = [this](tk::TObject* s) { SpeedButton1Click(s); };

  OnShow = [this](tk::TObject* s) { FormShow(s); };
  OnKeyPress = [this](tk::TObject* s, QChar& k) { FormKeyPress(s, k); };

  // abrio_ stays false when the caller already had the table open, and the destructor then leaves
  // it open.
  if (!datos_.Tabla->Active()) {
    datos_.Tabla->Open();
    abrio_ = true;
  }
}

// Destructors are noexcept by default, so an exception from Close that got out of here would end
// the program.
TFormListaTextos::~TFormListaTextos() {
  if (!abrio_) return;
  try {
    datos_.Tabla->Close();
  } catch (...) {
    // A window going away never raises.
  }
}

void TFormListaTextos::FormShow(tk::TObject*) {
  Escribir_Contador();
}

void TFormListaTextos::FormKeyPress(tk::TObject*, QChar& key) {
  if (key != QChar(0x1B)) return;
  // Clearing the key marks it as handled, so Esc does nothing further once it has closed the
  // window.
  key = QChar();
  Close();
}

void TFormListaTextos::Escribir_Contador() {
  // Prefijo ends in an open parenthesis that the counter text completes: four headers give
  // "Encabezados (4 registros)".
  SetCaption(Texto_Contador(datos_.Prefijo, Registros(datos_.Tabla)));
}

// The three record buttons meet here. When Puede_Abrir refuses, as for an edit or delete on an
// empty table, the dialog is skipped, but the counter is rewritten on either path.
void TFormListaTextos::Abrir(uint8_t modo) {
  if (Puede_Abrir(modo, datos_.Tabla, datos_.Vacia)) {
    Modo_Edicion = modo;
    datos_.Dialogo(modo);
  }
  Escribir_Contador();
}

void TFormListaTextos::BtnAnadirClick(tk::TObject*) {
  Abrir(kModoAnadir);
}

void TFormListaTextos::BtnEditarClick(tk::TObject*) {
  Abrir(kModoEditar);
}

void TFormListaTextos::BtnEliminarClick(tk::TObject*) {
  Abrir(kModoEliminar);
}

void TFormListaTextos::BtnCerrarClick(tk::TObject*) {
  Close();
}

void TFormListaTextos::SpeedButton1Click(tk::TObject*) {
  // Setting the result is what ends ShowModal. Cerrar and Esc only call Close, which ShowModal
  // reports as mrCancel.
  SetModalResult(tk::mrOk);
}

// The braces fill TDatosLista by position, so they must follow the order of its fields. FormDatos
// has to exist already, as its table and source are read here. DbmEncabezado is a second pointer
// to the memo the base constructor has just made, not another control.
TFormEncabezado::TFormEncabezado(QWidget* owner)
    : TFormListaTextos(
          owner,
          {"FormEncabezado", QStringLiteral("Encabezados ("), FormDatos->TblEncabezados,
           FormDatos->DsEncabezados, "DbmEncabezado", "ENCABEZADO",
           {QStringLiteral("Error al editar Encabezado."),
            QStringLiteral("Error al eliminar Encabezado."),
            QStringLiteral("La base de datos de Encabezados está vacía.")},
           [](uint8_t modo) { Mostrar_Dialogo<TFormEdEncabezado>(modo); }}),
      DbmEncabezado(Memo) {}

// Filled by position like TFormEncabezado, with DbmPie pointing at the same control as Memo.
TFormPie::TFormPie(QWidget* owner)
    : TFormListaTextos(
          owner,
          {"FormPie", QStringLiteral("Pie de Informe ("), FormDatos->TblPies, FormDatos->DsPies,
           "DbmPie", "PIE",
           {QStringLiteral("Error al editar Pie de Informe."),
            QStringLiteral("Error al eliminar Pie de Informe."),
            QStringLiteral("La base de datos de Pie de Informes está vacía.")},
           [](uint8_t modo) { Mostrar_Dialogo<TFormEdPie>(modo); }}),
      DbmPie(Memo) {}

// The name ENCABEZADO means two things: in the list's table it is the text, in the exam it is the
// code. An entry with CODIGO 2 gives each exam row ENCABEZADO = 2 and its text in M_ENCABEZADO.
void Aplicar_Encabezado() {
  Aplicar_Texto(FormDatos->TblEncabezados, "ENCABEZADO", "ENCABEZADO", "M_ENCABEZADO");
}

// PIE is likewise the text in the source table and the code in the exam, where the text goes to
// M_PIE.
void Aplicar_Pie() {
  Aplicar_Texto(FormDatos->TblPies, "PIE", "PIE", "M_PIE");
}

bool Elegir_Encabezado(const std::function<void()>& usar) {
  return Elegir<TFormEncabezado>(usar);
}

bool Elegir_Pie(const std::function<void()>& usar) {
  return Elegir<TFormPie>(usar);
}

}  // namespace marvolen
