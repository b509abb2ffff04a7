/*
 * Runs the window where saved exams are browsed, printed, extended, trimmed, saved again or
 * deleted. Selecting a row of TblNumExamen fires the data module's after-scroll, which calls the
 * hooks installed here to load that exam into TblExamen, the source of the question panel and the
 * total. The loading depends on the global mode, so the order matters: the constructor installs
 * the hooks, FormCreate opens the tables, and FormShow switches the mode before the first load.
 * Closing shuts the tables and puts the former mode back, and the destructor removes the hooks.
 */
#include "app/exams/recupera_examen.h"

#include <QFont>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/bank/banco_comun.h"
#include "app/bank/controles.h"
#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/exams/controles_examen.h"
#include "app/exams/guarda_examen.h"
#include "app/exams/historico.h"
#include "app/exams/selec_manu.h"
#include "app/print/form_qrep_preview.h"
#include "app/print/imprime_examen.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/ui/bevel.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/db_text.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

// The layout is worked out by hand from these pixel sizes. The question side starts at 290 + 10 =
// 300 and is 800 - 300 - 4 = 496 wide.
inline constexpr int32_t kAncho = 800;
inline constexpr int32_t kAlto = 480;
inline constexpr int32_t kAnchoLista = 290;

// Binds a text to one field of the current TblExamen row, so it follows the record without any
// code in the window.
tk::TDBText* Texto(QWidget* parent, const char* nombre, const char* campo, QRect sitio) {
  auto* texto = new tk::TDBText(parent);
  texto->SetName(QString::fromLatin1(nombre));
  texto->SetBounds(sitio.x(), sitio.y(), sitio.width(), sitio.height());
  texto->SetDataSource(FormDatos->DsExamen);
  texto->SetDataField(campo);
  return texto;
}

// Swallowing the failure per table lets FormClose go on to the other tables and restore the mode.
// It also matters when FormClose runs from the destructor, where an escaping exception would end
// the program.
void Cerrar_Sin_Error(tk::TDataSet* tabla) noexcept {
  try {
    tabla->Close();
  } catch (...) {
    // Closing on the way out never raises; the next opening says what is
    // wrong with the table.
  }
}

}  // namespace

TFormRecuperaExamen::TFormRecuperaExamen(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormRecuperaExamen"));
  SetCaption(QString::fromUtf8(kTituloRecuperar));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetKeyPreview(true);
  SetClientSize(kAncho, kAlto);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  // Positions and widths are chained by hand with a gap of 2: 2 + 64 leads to 68, and 68 + 64
  // leads to 134. Widening one button means moving those after it.
  BtnEliminar = Boton_Accion(ToolBar1, "BtnEliminar", QStringLiteral("Eliminar"),
                             QStringLiteral("Eliminar un registro"), 2, 64,
                             [this](tk::TObject* s) { BtnEliminarClick(s); });
  SbImprimir =
      Boton_Accion(ToolBar1, "SbImprimir", QStringLiteral("Imprimir"), QStringLiteral("Imprimir"),
                   68, 64, [this](tk::TObject* s) { SbImprimirClick(s); });
  SbCerrar = Boton_Accion(ToolBar1, "SbCerrar", QStringLiteral("Cerrar"), QStringLiteral("Cerrar"),
                          134, 56, [this](tk::TObject* s) { SbCerrarClick(s); });
  Separador = new tk::TBevel(ToolBar1);
  Separador->setObjectName(QStringLiteral("Separador"));
  Separador->SetShape(tk::TBevelShape::bsLeftLine);
  Separador->SetBounds(194, 3, 4, 24);
  BtnAnadirPregunta =
      Boton_Accion(ToolBar1, "BtnAnadirPregunta", QStringLiteral("Añadir preguntas"),
                   QStringLiteral("Añadir preguntas"), 200, 116,
                   [this](tk::TObject* s) { BtnAnadirPreguntaClick(s); });
  BtnEliminaPregunta =
      Boton_Accion(ToolBar1, "BtnEliminaPregunta", QStringLiteral("Eliminar preguntas"),
                   QStringLiteral("Eliminar preguntas"), 318, 124,
                   [this](tk::TObject* s) { BtnEliminaPreguntaClick(s); });
  BtnGuardaExamen = Boton_Accion(ToolBar1, "BtnGuardaExamen", QStringLiteral("Guardar Examen"),
                                 QStringLiteral("Guardar Examen"), 444, 112,
                                 [this](tk::TObject* s) { BtnGuardaExamenClick(s); });
  NavNumExamen = Nuevo_Navegador(ToolBar1, QStringLiteral("NavNumExamen"), FormDatos->DSNumExamen,
                                 Pistas_Registros(), 580);
  NavExamen =
      Nuevo_Navegador(ToolBar1, QStringLiteral("NavExamen"), FormDatos->DsExamen,
                      {QStringLiteral("Primera Pregunta"), QStringLiteral("Pregunta Anterior"),
                       QStringLiteral("Pregunta Siguiente"), QStringLiteral("Ultima Pregunta")},
                      kAncho - 104);

  const int32_t arriba = kAltoBarra + 4;
  GridExamenes = new tk::TDBGrid(this);
  GridExamenes->SetName(QStringLiteral("GridExamenes"));
  GridExamenes->SetBounds(4, arriba, kAnchoLista, kAlto - arriba - 4);
  GridExamenes->SetOptions(GridExamenes->Options().Include(tk::dgRowSelect));
  GridExamenes->SetDataSource(FormDatos->DSNumExamen);

  const int32_t izquierda = kAnchoLista + 10;
  const int32_t ancho = kAncho - izquierda - 4;
  GridPreguntas = new tk::TDBCtrlGrid(this);
  GridPreguntas->SetName(QStringLiteral("GridPreguntas"));
  GridPreguntas->SetBounds(izquierda, arriba, ancho, kAlto - arriba - 30);
  // With a single row the grid shows one question at a time. The panel's size is read after this
  // and the bounds are set, because the controls inside are placed from it.
  GridPreguntas->SetRowCount(1);
  GridPreguntas->SetSelectedColor(kColorSeleccionRecuperar);
  Sin_Barra_Registros(GridPreguntas);
  GridPreguntas->SetDataSource(FormDatos->DsExamen);
  QWidget* panel = GridPreguntas->Panel();
  const int32_t w = GridPreguntas->PanelWidth();
  const int32_t h = GridPreguntas->PanelHeight();
  LblPregunta =
      Nueva_Etiqueta(panel, "LblPregunta", QStringLiteral("Pregunta Nº:"), QRect(8, 8, 84, 18));
  TxtCodigo = Texto(panel, "TxtCodigo", "CODIGO", QRect(94, 8, 60, 18));
  TxtTema = Texto(panel, "TxtTema", "TEMA", QRect(8, 30, w - 16, 18));
  TxtNivel = Texto(panel, "TxtNivel", "NIVEL", QRect(8, 50, w - 16, 18));
  // Height shared by the two memos: 72 is taken above them, 24 by the answer's label and its gaps,
  // 8 by the bottom margin. With h = 300, memos is 196: the question gets 117 (72 to 189), the
  // label sits at 193, and the answer gets the remaining 79, from 213 to 292.
  const int32_t memos = h - 72 - 24 - 8;
  DbmPregunta = Nuevo_Memo_Lectura(panel, "DbmPregunta", FormDatos->DsExamen, "PREGUNTA",
                                   QRect(8, 72, w - 16, memos * 3 / 5));
  LblRespuesta = Nueva_Etiqueta(panel, "LblRespuesta", QStringLiteral("Respuesta correcta"),
                                QRect(8, 76 + memos * 3 / 5, w - 16, 18));
  DbmRespuesta = Nuevo_Memo_Lectura(panel, "DbmRespuesta", FormDatos->DsExamen, "RESPUESTA",
                                    QRect(8, 96 + memos * 3 / 5, w - 16, memos - memos * 3 / 5));

  LblTotPreg = Nueva_Etiqueta(this, "LblTotPreg", QString::fromUtf8(kPrefijoTotal) + "0",
                              QRect(izquierda, kAlto - 24, ancho, 18));
  LblTotPreg->SetAlignment(tk::taRightJustify);

  // The data module's after-scroll loads a saved exam through these while
  // the mode is 5.
  FormDatos->Ganchos.Filtrar_Historico = [] { Filtrar_Historico(); };
  FormDatos->Ganchos.Historico_a_Examen = [] { Historico_a_Examen(); };
  // The text received replaces the whole caption, prefix included. The lambda holds this window's
  // pointer, so it must not outlive the window.
  FormDatos->Ganchos.LblTotPreg = [this](const std::string& texto) {
    LblTotPreg->SetCaption(QString::fromStdString(texto));
  };

  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
  OnClose = [this](tk::TObject* s, tk::TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](tk::TObject* s, QChar& k) { FormKeyPress(s, k); };
}

// A window destroyed while still shown has not gone through FormClose, so it is run here;
// otherwise the recover mode would stay set for the rest of the program. The close action is only
// there to fill the parameter, which FormClose ignores. The hooks go last, as one of them points
// to this window.
TFormRecuperaExamen::~TFormRecuperaExamen() {
  if (mostrada_ && !cerrada_) {
    tk::TCloseAction accion = tk::caFree;
    FormClose(this, accion);
  }
  if (FormDatos) {
    FormDatos->Ganchos.Filtrar_Historico = nullptr;
    FormDatos->Ganchos.Historico_a_Examen = nullptr;
    FormDatos->Ganchos.LblTotPreg = nullptr;
  }
}

// The mode is still the caller's at this point, so these openings do not load an exam; FormShow
// does that through Cargar.
void TFormRecuperaExamen::FormCreate(tk::TObject*) {
  FormDatos->TblHistoExamen->Open();
  FormDatos->TblNumExamen->Open();
}

// Only the first showing counts: a second one would save the recover mode as the one to return to.
// The mode is switched before Cargar because the after-scroll loads an exam only in that mode.
void TFormRecuperaExamen::FormShow(tk::TObject*) {
  if (mostrada_) return;
  mostrada_ = true;
  modoAnterior_ = Modo_Actual;
  Modo_Anterior = Modo_Actual;
  Modo_Actual = kModoRecuperarExamen;
  Cargar();
}

void TFormRecuperaExamen::Cargar() {
  try {
    if (!FormDatos->TblHistoExamen->Active()) FormDatos->TblHistoExamen->Open();
    // Called by hand because the table was already positioned before the mode changed, so no
    // scroll is due that would load the selected exam.
    FormDatos->TblNumExamenAfterScroll(FormDatos->TblNumExamen);
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "");
  }
  // Outside the try, so the total matches TblExamen even when loading failed.
  Escribir_Total();
}

void TFormRecuperaExamen::Escribir_Total() {
  tk::TDataSet* examen = FormDatos->TblExamen;
  // A closed table counts as 0 instead of being asked for its records.
  const int32_t total = examen->Active() ? examen->RecordCount() : 0;
  LblTotPreg->SetCaption(QString::fromUtf8(kPrefijoTotal) + QString::number(total));
}

// Runs once, whether reached by closing or from the destructor. Modo_Anterior also ends up with
// the mode found on showing, not with the value it held before that.
void TFormRecuperaExamen::FormClose(tk::TObject*, tk::TCloseAction&) {
  if (cerrada_) return;
  cerrada_ = true;
  Cerrar_Sin_Error(FormDatos->TblNumExamen);
  Cerrar_Sin_Error(FormDatos->TblHistoExamen);
  Cerrar_Sin_Error(FormDatos->TblExamen);
  Modo_Actual = modoAnterior_;
  Modo_Anterior = modoAnterior_;
}

// Esc (0x1B) closes the window; the key is blanked first so that it is not handled further.
void TFormRecuperaExamen::FormKeyPress(tk::TObject*, QChar& key) {
  if (key != QChar(0x1B)) return;
  key = QChar();
  Close();
}

void TFormRecuperaExamen::SbCerrarClick(tk::TObject*) {
  Close();
}

void TFormRecuperaExamen::BtnEliminarClick(tk::TObject*) {
  if (!FormDatos->TblNumExamen->Active() || FormDatos->TblNumExamen->IsEmpty()) {
    Mensaje(Vacia_Historico().Eliminar, Vacia_Historico().Texto, kAvisoError);
    return;
  }
  if (!Confirmar(QString::fromUtf8(kTituloEliminarExamen), QString::fromUtf8(kTextoEliminarExamen),
                 true, kAvisoConfirmacion, kBotonesSiNo))
    return;
  try {
    Eliminar_Historico();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "Error al ELIMINAR registro.");
  }
  // The saved exam now selected (none after the last) becomes the current
  // exam.
  Cargar();
}

// Prints from the history table, not from TblExamen. The index is borrowed for the report and put
// back on both paths: the inner catch restores it and rethrows, and the outer one shows the error.
// Leaving it changed would alter the order for whatever uses the table next.
void TFormRecuperaExamen::SbImprimirClick(tk::TObject*) {
  ordo::TOrdoTable* historia = FormDatos->TblHistoExamen;
  try {
    TFormImprimeHExamen informe;
    const std::string indice = historia->GetIndexName();
    historia->SetIndexName("Orden_Tema_Nivel");
    try {
      PreviewReport(informe.QrImprimeHExamen, true, true);
    } catch (...) {
      historia->SetIndexName(indice);
      throw;
    }
    historia->SetIndexName(indice);
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "");
  }
}

void TFormRecuperaExamen::BtnAnadirPreguntaClick(tk::TObject*) {
  // The manual selection runs in mode 4 and puts back the recover mode;
  // this window's own saved mode stays for its closing.
  Anadir_Preguntas_A_Mano();
  Modo_Actual = kModoRecuperarExamen;
  Modo_Anterior = modoAnterior_;
  // The selection may have changed the number of rows, so the total is counted again.
  Escribir_Total();
}

void TFormRecuperaExamen::BtnEliminaPreguntaClick(tk::TObject*) {
  Eliminar_Pregunta_Examen();
  Escribir_Total();
}

void TFormRecuperaExamen::BtnGuardaExamenClick(tk::TObject*) {
  // Saving writes over the selected exam, so without a row in TblNumExamen there is nothing to
  // write to, and a message is shown instead.
  if (!FormDatos->TblNumExamen->Active() || FormDatos->TblNumExamen->IsEmpty()) {
    Mensaje(Vacia_Historico().Editar, Vacia_Historico().Texto, kAvisoError);
    return;
  }
  Guardar_Sobre_Actual();
  Escribir_Total();
}

// DoCreate comes before ShowModal so that the tables are open when FormShow loads the first exam.
// The unique_ptr destroys the window on return or on an exception, which also clears the hooks.
void Mostrar_Recupera_Examen() {
  std::unique_ptr<TFormRecuperaExamen> ventana(new TFormRecuperaExamen(nullptr));
  ventana->DoCreate();
  ventana->ShowModal();
}

}  // namespace marvolen
