/*
 * Shows the question bank, with the topics in a grid on the left and the current topic's
 * questions, one at a time, on the right. Toolbar buttons, popup menus and double clicks share one
 * set of actions, which lead to Abrir_Pregunta for questions and Abrir_Tema for topics. The
 * controls read FormDatos's data sources, so that module must exist before the window is built.
 * Two counters are kept: a data link rewrites the one in the title when the question set changes,
 * and a hook placed in FormDatos writes the other into LblContador.
 */
#include "app/bank/preguntas.h"

#include <QFont>

#include "app/bank/controles.h"
#include "app/bank/ed_preguntas.h"
#include "app/bank/ed_temas.h"
#include "app/bank/temas.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/data_link.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/db_text.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

// The constructor does not set this, so the code that creates the window has to. The destructor
// resets it, but only when it points at the window being destroyed.
TFormPreguntas* FormPreguntas = nullptr;

namespace {

inline constexpr int32_t kAnchoTemas = 250;

}  // namespace

// Follows the questions shown: a topic change, an add or a delete rewrites
// the counter.
class TFormPreguntas::TEnlacePreguntas : public tk::TDataLink {
 public:
  // The form is not owned here: it owns this link through enlace_, and so outlives it.
  explicit TEnlacePreguntas(TFormPreguntas* form) : form_(form) {}

 protected:
  void ActiveChanged() override { form_->Escribir_Contador(); }
  void DataSetChanged() override { form_->Escribir_Contador(); }
  // Left empty because moving from one question to another does not change how many there are.
  void DataSetScrolled(int32_t) override {}

 private:
  TFormPreguntas* form_;
};

// One shared set, built on the first call: title for a refused edit, title for a refused delete,
// then the message.
const TTextosVacia& Vacia_Preguntas() {
  static const TTextosVacia vacia{QStringLiteral("Error al editar Pregunta."),
                                  QStringLiteral("Error al eliminar Pregunta."),
                                  QStringLiteral("La base de datos de Preguntas está vacía.")};
  return vacia;
}

// The order of the steps matters: actions come before the buttons, menus and handlers that use
// them, and the data link comes last, when the title panel it writes to exists.
TFormPreguntas::TFormPreguntas(QWidget* owner) : tk::TForm(owner) {
  SetName(QStringLiteral("FormPreguntas"));
  SetCaption(QStringLiteral("Preguntas"));
  // Without a border the window has no caption bar to show, which is why the question count goes
  // to PnlTitulo and not to the form's caption.
  SetBorderStyle(tk::bsNone);
  SetClientSize(776, 450);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  // Returns a handler with its mode fixed. The mode is captured by value because the call that
  // made the handler is long over when the action fires.
  const auto abrirPregunta = [this](uint8_t modo) {
    return [this, modo](tk::TObject*) { Abrir_Pregunta(modo); };
  };
  const auto abrirTema = [this](uint8_t modo) {
    return [this, modo](tk::TObject*) { Abrir_Tema(modo); };
  };
  AccionAnadePregunta = Nueva_Accion(this, "AccionAnadePregunta", QStringLiteral("&Añadir"),
                                     QStringLiteral("Añadir una pregunta"), abrirPregunta(kModoAnadir));
  AccionEditaPregunta = Nueva_Accion(this, "AccionEditaPregunta", QStringLiteral("&Editar"),
                                     QStringLiteral("Modificar los datos de una pregunta"),
                                     abrirPregunta(kModoEditar));
  AccionEliminaPregunta = Nueva_Accion(this, "AccionEliminaPregunta", QStringLiteral("Eli&minar"),
                                       QStringLiteral("Eliminar una pregunta"),
                                       abrirPregunta(kModoEliminar));
  AccionAnadeTema = Nueva_Accion(this, "AccionAnadeTema", QStringLiteral("Añadir Tema"),
                                 QString(), abrirTema(kModoAnadir));
  AccionEditaTema = Nueva_Accion(this, "AccionEditaTema", QStringLiteral("Editar Tema"),
                                 QString(), abrirTema(kModoEditar));
  AccionEliminaTema = Nueva_Accion(this, "AccionEliminaTema", QStringLiteral("Eliminar Tema"),
                                   QString(), abrirTema(kModoEliminar));
  AccionImprime = Nueva_Accion(this, "AccionImprime", QStringLiteral("&Imprimir"),
                               QStringLiteral("Imprimir"),
                               [this](tk::TObject* s) { AccionImprimeExecute(s); });

  PnlTitulo = Nuevo_Titulo(this, QStringLiteral("PnlTitulo"));
  LblContador = new tk::TLabel(PnlTitulo);
  LblContador->SetName(QStringLiteral("LblContador"));
  LblContador->SetAutoSize(false);
  LblContador->SetAlignment(tk::taRightJustify);
  LblContador->SetLayout(tk::tlCenter);
  LblContador->SetTransparent(true);
  LblContador->SetFontColor(tk::clWhite);
  // Starts at 776 - 210 = 566 and is 200 wide, so the right-aligned text ends at 766, 10 short of
  // the window's edge.
  LblContador->SetBounds(776 - 210, 2, 200, 20);

  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  NavTemas = Nuevo_Navegador(ToolBar1, QStringLiteral("NavTemas"), FormDatos->DSTemas,
                             {QStringLiteral("Primer Tema"), QStringLiteral("Tema Anterior"),
                              QStringLiteral("Tema Siguiente"), QStringLiteral("Ultimo Tema")},
                             4);
  BtnAnadir = Nuevo_Boton(ToolBar1, "BtnAnadir", AccionAnadePregunta, 112, 80);
  BtnEditar = Nuevo_Boton(ToolBar1, "BtnEditar", AccionEditaPregunta, 194, 80);
  BtnEliminar = Nuevo_Boton(ToolBar1, "BtnEliminar", AccionEliminaPregunta, 276, 80);
  SbImprimir = Nuevo_Boton(ToolBar1, "SbImprimir", AccionImprime, 358, 80);
  // Placed from the right at 776 - 104 = 672, well clear of the buttons, the last of which ends at
  // 358 + 80 = 438.
  NavPreguntas = Nuevo_Navegador(
      ToolBar1, QStringLiteral("NavPreguntas"), FormDatos->DsPreguntas,
      {QStringLiteral("Primera Pregunta"), QStringLiteral("Pregunta Anterior"),
       QStringLiteral("Pregunta Siguiente"), QStringLiteral("Ultima Pregunta")},
      776 - 104);

  GridTemas = new tk::TDBGrid(this);
  GridTemas->SetName(QStringLiteral("GridTemas"));
  GridTemas->SetAlign(tk::alLeft);
  GridTemas->SetWidth(kAnchoTemas);
  // Adds to the options already set and does not replace them.
  GridTemas->SetOptions(GridTemas->Options().Include(tk::dgRowSelect));
  GridTemas->SetColor(kColorRejilla);
  QFont negrita(QStringLiteral("Arial"));
  negrita.setPixelSize(12);
  negrita.setBold(true);
  GridTemas->SetFont(negrita);
  GridTemas->SetHint(QStringLiteral("Contenido de la base de datos (DOBLE CLICK para editar)"));
  GridTemas->SetShowHint(true);
  tk::TColumn* columna = GridTemas->AddColumn();
  columna->SetFieldName("TEMA");
  columna->SetTitleCaption(QStringLiteral("Tema"));
  columna->SetTitleAlignment(tk::taCenter);
  // 250 - 36 = 214, which leaves 36 pixels of the grid's width free beside its only column.
  columna->SetWidth(kAnchoTemas - 36);
  GridTemas->SetDataSource(FormDatos->DSTemas);
  GridTemas->OnDblClick = [this](tk::TObject*) { AccionEditaTema->Execute(); };

  GridPreguntas = new tk::TDBCtrlGrid(this);
  GridPreguntas->SetName(QStringLiteral("GridPreguntas"));
  GridPreguntas->SetAlign(tk::alClient);
  // With a single row the panel shows just the current question, so the labels and memos on it
  // always belong to that record.
  GridPreguntas->SetRowCount(1);
  Sin_Barra_Registros(GridPreguntas);
  GridPreguntas->SetDataSource(FormDatos->DsPreguntas);
  QWidget* panel = GridPreguntas->Panel();
  // 776 - 250 - 40 = 486: the width left beside the topic grid, less 40 for margins.
  const int32_t ancho = 776 - kAnchoTemas - 40;
  LblNivelPregunta = new tk::TLabel(panel);
  LblNivelPregunta->SetName(QStringLiteral("LblNivelPregunta"));
  LblNivelPregunta->SetCaption(QStringLiteral("Pregunta de nivel"));
  LblNivelPregunta->SetBounds(10, 8, 120, 16);
  TxtNivel = new tk::TDBText(panel);
  TxtNivel->SetName(QStringLiteral("TxtNivel"));
  TxtNivel->SetAutoSize(false);
  // Starts at 134 and is 486 - 124 = 362 wide, so it ends at 496, level with the right edge of the
  // memos (10 + 486).
  TxtNivel->SetBounds(134, 8, ancho - 124, 16);
  TxtNivel->SetFont(negrita);
  TxtNivel->SetDataSource(FormDatos->DsPreguntas);
  TxtNivel->SetDataField("NIVEL");
  // The helper borrows panel and ancho by reference, which works because it is only called inside
  // this constructor. The double-click handler it stores lives on after that, so it captures
  // nothing but this.
  const auto memo = [&](const char* nombre, const char* campo, int32_t top, int32_t alto) {
    auto* m = new tk::TDBMemo(panel);
    m->SetName(QString::fromLatin1(nombre));
    m->SetReadOnly(true);
    m->SetColor(tk::clInfoBk);
    m->SetScrollBars(tk::ssVertical);
    m->SetBounds(10, top, ancho, alto);
    m->SetDataSource(FormDatos->DsPreguntas);
    m->SetDataField(campo);
    m->OnDblClick = [this](tk::TObject*) { AccionEditaPregunta->Execute(); };
    return m;
  };
  // The tops stack down the panel: this memo covers 30 to 230, the answer's label 238 to 254 and
  // the answer's memo 258 to 378. A change to one height means moving those below it.
  DbmPregunta = memo("DbmPregunta", "PREGUNTA", 30, 200);
  LblRespuesta = new tk::TLabel(panel);
  LblRespuesta->SetName(QStringLiteral("LblRespuesta"));
  LblRespuesta->SetCaption(QStringLiteral("Respuesta correcta"));
  LblRespuesta->SetBounds(10, 238, 160, 16);
  DbmRespuesta = memo("DbmRespuesta", "RESPUESTA", 258, 120);
  // The memos have their own double-click handlers; this one covers the rest of the grid.
  GridPreguntas->OnDblClick = [this](tk::TObject*) { AccionEditaPregunta->Execute(); };

  PmTemas = new tk::TPopupMenu(this);
  PmTemas->setObjectName(QStringLiteral("PmTemas"));
  // The question items are kept in variables because their captions are changed further down; the
  // topic items keep what Nuevo_Item gives them.
  auto* itemAnadePregunta = Nuevo_Item(PmTemas, "AnadirPregunta1", AccionAnadePregunta);
  auto* itemEditaPregunta = Nuevo_Item(PmTemas, "EditarPregunta1", AccionEditaPregunta);
  auto* itemEliminaPregunta = Nuevo_Item(PmTemas, "EliminarPregunta1", AccionEliminaPregunta);
  Nuevo_Separador(PmTemas);
  Nuevo_Item(PmTemas, "AnadirTema1", AccionAnadeTema);
  Nuevo_Item(PmTemas, "EditarTema1", AccionEditaTema);
  Nuevo_Item(PmTemas, "EliminarTema1", AccionEliminaTema);
  GridTemas->SetPopupMenu(PmTemas);
  PmPreguntas = new tk::TPopupMenu(this);
  PmPreguntas->setObjectName(QStringLiteral("PmPreguntas"));
  auto* itemAnade = Nuevo_Item(PmPreguntas, "AnadirPregunta2", AccionAnadePregunta);
  auto* itemEdita = Nuevo_Item(PmPreguntas, "EditarPregunta2", AccionEditaPregunta);
  auto* itemElimina = Nuevo_Item(PmPreguntas, "EliminarPregunta2", AccionEliminaPregunta);
  Nuevo_Item(PmPreguntas, "Imprimir2", AccionImprime);
  // The question actions carry short toolbar captions such as "&Añadir", which would be unclear in
  // a menu that also offers topics. The longer text is set on the items and not on the action,
  // because the toolbar button uses that same action.
  for (tk::TMenuItem* item : {itemAnadePregunta, itemAnade}) item->SetCaption(QStringLiteral("Añadir Pregunta"));
  for (tk::TMenuItem* item : {itemEditaPregunta, itemEdita}) item->SetCaption(QStringLiteral("Editar Pregunta"));
  for (tk::TMenuItem* item : {itemEliminaPregunta, itemElimina})
    item->SetCaption(QStringLiteral("Eliminar Pregunta"));
  // The memos cover much of the panel and take the right click themselves, so they need the menu
  // as well as the grid.
  GridPreguntas->SetPopupMenu(PmPreguntas);
  DbmPregunta->SetPopupMenu(PmPreguntas);
  DbmRespuesta->SetPopupMenu(PmPreguntas);
  PmImprimir = Nuevo_Menu_Imprimir(this);

  OnShow = [this](tk::TObject* s) { FormShow(s); };
  // The stored function captures this, so it must not stay in FormDatos after the window has gone;
  // the destructor removes it.
  FormDatos->Ganchos.LblContador = [this](const std::string& texto) {
    LblContador->SetCaption(QString::fromStdString(texto));
  };
  enlace_ = std::make_unique<TEnlacePreguntas>(this);
  // Attaching the link can call back at once into Escribir_Contador, which needs PnlTitulo, so
  // this stays at the end of the constructor.
  enlace_->SetDataSource(FormDatos->DsPreguntas);
}

TFormPreguntas::~TFormPreguntas() {
  // The data module may already be gone at shutdown, hence the test. While it exists, the hook has
  // to be emptied, or the next counter update would write to a destroyed label.
  if (FormDatos) FormDatos->Ganchos.LblContador = nullptr;
  if (FormPreguntas == this) FormPreguntas = nullptr;
}

void TFormPreguntas::FormShow(tk::TObject*) {
  Escribir_Contador();
  Mostrar_Contador_Preguntas();
}

// Reached from the data link, from FormShow and from Abrir_Pregunta. It recounts each time and
// keeps no number of its own, so extra calls do no harm.
void TFormPreguntas::Escribir_Contador() {
  PnlTitulo->SetCaption(
      Texto_Contador(QString::fromUtf8(kPrefijoPreguntas), Registros(FormDatos->TblPreguntas)));
}

void TFormPreguntas::Memos_Planos() {
  DbmPregunta->SetCtl3D(false);
  DbmRespuesta->SetCtl3D(false);
}

// An edit or delete with no question to work on shows the message from Vacia_Preguntas instead of
// the dialog. The count is rewritten on either path.
void TFormPreguntas::Abrir_Pregunta(uint8_t modo) {
  if (Puede_Abrir(modo, FormDatos->TblPreguntas, Vacia_Preguntas()))
    Mostrar_Dialogo<TFormEdPreguntas>(modo);
  Escribir_Contador();
}

// Checks the topic table, not the questions, so a topic without questions can still be edited or
// deleted. No counter is written here: a change in the questions shown reaches the title through
// the data link.
void TFormPreguntas::Abrir_Tema(uint8_t modo) {
  if (Puede_Abrir(modo, FormDatos->TblTemas, Vacia_Temas())) Mostrar_Dialogo<TFormEdTemas>(modo);
}

// This handler and the five after it pass the same modes as the handlers the constructor gives the
// actions, so a direct call and an action do the same thing.
void TFormPreguntas::AccionAnadePreguntaExecute(tk::TObject*) {
  Abrir_Pregunta(kModoAnadir);
}

void TFormPreguntas::AccionEditaPreguntaExecute(tk::TObject*) {
  Abrir_Pregunta(kModoEditar);
}

void TFormPreguntas::AccionEliminaPreguntaExecute(tk::TObject*) {
  Abrir_Pregunta(kModoEliminar);
}

void TFormPreguntas::AccionAnadeTemaExecute(tk::TObject*) {
  Abrir_Tema(kModoAnadir);
}

void TFormPreguntas::AccionEditaTemaExecute(tk::TObject*) {
  Abrir_Tema(kModoEditar);
}

void TFormPreguntas::AccionEliminaTemaExecute(tk::TObject*) {
  Abrir_Tema(kModoEliminar);
}

void TFormPreguntas::AccionImprimeExecute(tk::TObject*) {
  // Prints nothing itself: it drops the print menu at the toolbar button, also when the action was
  // started from the questions' popup menu.
  Desplegar_Menu_Imprimir(PmImprimir, SbImprimir);
}

}  // namespace marvolen
