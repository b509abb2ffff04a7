/*
 * Builds the window where questions are picked by hand from the bank into the current exam, and
 * holds the two routines that open it. An entry routine first records which tables are open, then
 * switches the mode, opens what it needs and runs the window modally; the two guards undo this in
 * reverse order on every exit, including a failed opening. Inside the window there is no private
 * copy of the data: the grids, boxes and handlers all work on the cursors of FormDatos, so moving
 * a record in one place moves it for everything bound to it. Each added question is posted at
 * once, so nothing is left to save on closing.
 */
#include "app/exams/selec_manu.h"

#include <QFont>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/bank/controles.h"
#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_sistema.h"
#include "app/exams/controles_examen.h"
#include "app/exams/imprimir_examen.h"
#include "app/exams/sorteo.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

// The layout derives from these numbers. Two bars of 34 end at 68, so grids at 78 leave a gap of
// 10. The left panel covers 8 to 330, the right one starts at 720 - 8 - 322 = 390 and ends at 712,
// and the 40-wide buttons between them stand at 338 to 378.
inline constexpr int32_t kAncho = 720;
inline constexpr int32_t kAlto = 440;
inline constexpr int32_t kArribaRejillas = 78;
inline constexpr int32_t kAnchoRejilla = 322;

// Fields copied under the same name from bank to exam. CODIGO, NUMPREGUNTA and INDICE are left out
// because BtnAnadirClick sets them itself; a name added here must exist in both tables, or the
// copy fails and the row is cancelled.
constexpr const char* kCamposPregunta[] = {"TEMA",   "NIVEL",  "PREGUNTA", "RESPUESTA",
                                           "IMAGEN", "CAMINO", "CODTEMA",  "CODNIVEL"};

tk::TSpeedButton* Boton(QWidget* parent, const char* nombre, const QString& caption,
                        const QString& hint, QRect sitio, tk::TNotifyEvent alPulsar) {
  auto* boton = new tk::TSpeedButton(parent);
  boton->SetName(QString::fromLatin1(nombre));
  boton->SetFlat(true);
  boton->SetCaption(caption);
  boton->SetHint(hint);
  // An empty hint switches the hint off instead of showing an empty box.
  boton->SetShowHint(!hint.isEmpty());
  boton->SetBounds(sitio.x(), sitio.y(), sitio.width(), sitio.height());
  boton->OnClick = std::move(alPulsar);
  return boton;
}

// A one-record grid at (left, top) whose panel is kAnchoRejilla wide. The
// window moves its records with the navigators, BtnFin, the number box and
// the wheel, so the grid has no record scroll bar; in the window's colour
// the panel's memos stand on the window itself, and the strip the hidden
// bar leaves lies under the next control or past the edge.
tk::TDBCtrlGrid* Rejilla(QWidget* parent, const char* nombre, tk::TDataSource* origen, int32_t left,
                         int32_t top, int32_t alto) {
  auto* rejilla = new tk::TDBCtrlGrid(parent);
  rejilla->SetName(QString::fromLatin1(nombre));
  rejilla->SetSelectedColor(tk::clBtnFace);
  Sin_Barra_Registros(rejilla);
  rejilla->SetRowCount(1);
  // The width of the bar is added to the grid so that the panel keeps its full 322 pixels once the
  // bar is hidden. The size hint is used because it does not depend on the bar being shown.
  const int32_t barra = rejilla->ScrollBar()->sizeHint().width();
  rejilla->SetBounds(left, top, kAnchoRejilla + barra, alto);
  rejilla->SetDataSource(origen);
  // Keeps the leftover strip beneath its neighbours. With a bar of 16 pixels, say, the left grid
  // reaches from 8 to 346, which overlaps the buttons that start at 338.
  rejilla->lower();
  return rejilla;
}

// A lookup box that displays the given field but whose KeyValue is the CODIGO of the chosen row.
// Filtrar_Seleccion depends on this when it compares KeyValue with CodTema and CodNivel; a null
// KeyValue means no choice.
tk::TDBLookupComboBox* Caja(QWidget* parent, const char* nombre, tk::TDataSource* lista,
                            const char* campo, QRect sitio) {
  auto* caja = new tk::TDBLookupComboBox(parent);
  caja->SetName(QString::fromLatin1(nombre));
  caja->SetBounds(sitio.x(), sitio.y(), sitio.width(), sitio.height());
  caja->SetListSource(lista);
  caja->SetKeyField("CODIGO");
  caja->SetListField(campo);
  return caja;
}

// The open state of the tables a caller of the window touches, put back
// when it goes: a table opened for the window closes, one closed on the
// way (the exam's, to empty it) opens again.
class TEstadoTablas {
 public:
  // Takes the state as it is now, so the guard must be built before anything opens, closes or
  // empties a table.
  TEstadoTablas() {
    for (ordo::TOrdoTable* tabla :
         {FormDatos->TblTemas, FormDatos->TblNiveles, FormDatos->TblPreguntas,
          FormDatos->TablaPreguntas, FormDatos->TblExamen, FormDatos->TablaExamen})
      tablas_.emplace_back(tabla, tabla->Active());
  }
  ~TEstadoTablas() {
    // Closing first: the exam's two components may not both be needed.
    for (auto it = tablas_.rbegin(); it != tablas_.rend(); ++it) {
      // Each table has its own try: one that fails to close must not stop the others from being
      // restored, and an exception leaving a destructor would end the program.
      try {
        if (!it->second && it->first->Active()) it->first->Close();
      } catch (...) {
      }
    }
    for (const auto& [tabla, abierta] : tablas_) {
      try {
        if (abierta && !tabla->Active()) tabla->Open();
      } catch (...) {
        // The next use of the table opens it and says what is wrong.
      }
    }
  }
  // Not copyable, since a second copy would restore the tables a second time, at another moment.
  TEstadoTablas(const TEstadoTablas&) = delete;
  TEstadoTablas& operator=(const TEstadoTablas&) = delete;

 private:
  std::vector<std::pair<ordo::TOrdoTable*, bool>> tablas_;
};

// Modo_Actual := 4 while it lives, saved in Modo_Anterior and put back.
class TModoSeleccion {
 public:
  // Modo_Anterior is a single global slot, so these guards must not be nested: an inner one would
  // save 4 over the opener's mode, and both would then put back 4. SbImprimirClick keeps its own
  // copy of the mode for this reason.
  TModoSeleccion() {
    Modo_Anterior = Modo_Actual;
    Modo_Actual = kModoSeleccionManual;
  }
  ~TModoSeleccion() { Modo_Actual = Modo_Anterior; }
  TModoSeleccion(const TModoSeleccion&) = delete;
  TModoSeleccion& operator=(const TModoSeleccion&) = delete;
};

// DoCreate comes before ShowModal so that FormCreate saves the index and filter of TablaPreguntas
// before FormShow switches the filter off. The window is destroyed on return, even after an
// exception, so its destructor has finished with the tables before the caller goes on to close or
// restore them.
void Mostrar_Ventana() {
  std::unique_ptr<TFormSelecManu> ventana(new TFormSelecManu(nullptr));
  ventana->DoCreate();
  ventana->ShowModal();
}

}  // namespace

// Builds the controls and binds them to the data sources of FormDatos, which must already exist.
// Only handlers and hooks are attached here; index, filter and position are left to FormCreate and
// FormShow.
TFormSelecManu::TFormSelecManu(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormSelecManu"));
  SetCaption(QString::fromUtf8(kTituloSeleccionManual));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(kAncho, kAlto);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  PnlDatos = Nueva_Barra(this, QStringLiteral("PnlDatos"));
  PnlDatos->SetHeight(34);
  DBNavigator1 =
      Nuevo_Navegador(PnlDatos, QStringLiteral("DBNavigator1"), FormDatos->DsTPreguntas,
                      {QStringLiteral("Primera Pregunta"), QStringLiteral("Pregunta Anterior"),
                       QStringLiteral("Pregunta Siguiente")},
                      8);
  // There is no last-record button here because BtnFin takes that part. The navigator cannot
  // enable or disable BtnFin, so DBNavigator1Click does it after a move.
  DBNavigator1->SetVisibleButtons(tk::TButtonSet{tk::nbFirst, tk::nbPrior, tk::nbNext});
  DBNavigator1->SetBounds(8, 5, 78, 24);
  DBNavigator1->OnClick = [this](tk::TObject* s, tk::TNavigateBtn) { DBNavigator1Click(s); };
  BtnFin = Boton(PnlDatos, "BtnFin", QStringLiteral(">|"), QStringLiteral("Ultima Pregunta"),
                 QRect(88, 5, 28, 24), [this](tk::TObject* s) { BtnFinClick(s); });
  EditNumPreg = new tk::TEdit(PnlDatos);
  EditNumPreg->SetName(QStringLiteral("EditNumPreg"));
  EditNumPreg->SetBounds(124, 5, 60, 24);
  EditNumPreg->SetHint(QStringLiteral("Número de pregunta para buscar"));
  EditNumPreg->SetShowHint(true);
  // Only digits: any other text is no question number.
  EditNumPreg->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,9}")), EditNumPreg));
  EditNumPreg->OnChange = [this](tk::TObject* s) { EditNumPregChange(s); };
  LblNumPregunta = Nueva_Etiqueta(PnlDatos, "LblNumPregunta", QString(), QRect(190, 9, 150, 16));
  // Right alignment needs a fixed width; with automatic size the label would shrink to its text
  // and its right edge would shift as the numbers grow.
  LblNumPregunta->SetAutoSize(false);
  LblNumPregunta->SetAlignment(tk::taRightJustify);
  LblNumPregExamen =
      Nueva_Etiqueta(PnlDatos, "LblNumPregExamen", QString(), QRect(440, 9, 160, 16));
  LblNumPregExamen->SetAutoSize(false);
  LblNumPregExamen->SetAlignment(tk::taRightJustify);
  DBNavigator2 =
      Nuevo_Navegador(PnlDatos, QStringLiteral("DBNavigator2"), FormDatos->DsExamen,
                      {QStringLiteral("Primera Pregunta"), QStringLiteral("Pregunta Anterior"),
                       QStringLiteral("Pregunta Siguiente"), QStringLiteral("Ultima Pregunta")},
                      kAncho - 108);
  DBNavigator2->SetTop(5);

  PnlFiltro = Nueva_Barra(this, QStringLiteral("PnlFiltro"));
  PnlFiltro->SetHeight(34);
  LblTema = Nueva_Etiqueta(PnlFiltro, "LblTema", QStringLiteral("Tema"), QRect(8, 9, 40, 16));
  CbTema = Caja(PnlFiltro, "CbTema", FormDatos->DSTemas, "TEMA", QRect(50, 5, 226, 24));
  CbTema->OnClick = [this](tk::TObject* s) { CbTemaClick(s); };
  CbTema->OnKeyUp = [this](tk::TObject* s, uint16_t& k, uint8_t sh) { CbTemaKeyUp(s, k, sh); };
  LblNivel = Nueva_Etiqueta(PnlFiltro, "LblNivel", QStringLiteral("Nivel"), QRect(286, 9, 40, 16));
  CbNivel = Caja(PnlFiltro, "CbNivel", FormDatos->DsNiveles, "NIVEL", QRect(326, 5, 156, 24));
  CbNivel->OnClick = [this](tk::TObject* s) { CbNivelClick(s); };
  CbNivel->OnKeyUp = [this](tk::TObject* s, uint16_t& k, uint8_t sh) { CbNivelKeyUp(s, k, sh); };
  SbEliminaFiltro = Boton(PnlFiltro, "SbEliminaFiltro", QStringLiteral("Eliminar filtro"),
                          QStringLiteral("Eliminar filtro"), QRect(490, 5, 98, 24),
                          [this](tk::TObject* s) { SbEliminaFiltroClick(s); });
  SbImprimir =
      Boton(PnlFiltro, "SbImprimir", QStringLiteral("&Imprimir"), QStringLiteral("Imprimir Examen"),
            QRect(592, 5, 64, 24), [this](tk::TObject* s) { SbImprimirClick(s); });
  BtnCerrar =
      Boton(PnlFiltro, "BtnCerrar", QStringLiteral("&Cerrar"), QStringLiteral("Archivar Examen"),
            QRect(kAncho - 62, 5, 56, 24), [this](tk::TObject* s) { BtnCerrarClick(s); });

  const int32_t alto = kAlto - kArribaRejillas - 8;
  GridPreguntas = Rejilla(this, "GridPreguntas", FormDatos->DsTPreguntas, 8, kArribaRejillas, alto);
  QWidget* panel = GridPreguntas->Panel();
  // Leaves a margin of 6 on both sides. Vertically the question takes 6 to 196, the label 202 to
  // 218, and the answer runs from 222 to 6 above the bottom of the panel, which is where the 228
  // comes from.
  const int32_t anchoMemo = GridPreguntas->PanelWidth() - 12;
  DbmPregunta = Nuevo_Memo_Lectura(panel, "DbmPregunta", FormDatos->DsTPreguntas, "PREGUNTA",
                                   QRect(6, 6, anchoMemo, 190));
  LblRespuesta = Nueva_Etiqueta(panel, "LblRespuesta", QStringLiteral("Respuesta correcta"),
                                QRect(6, 202, 200, 16));
  DbmRespuesta = Nuevo_Memo_Lectura(panel, "DbmRespuesta", FormDatos->DsTPreguntas, "RESPUESTA",
                                    QRect(6, 222, anchoMemo, GridPreguntas->PanelHeight() - 228));

  BtnAnadir =
      Boton(this, "BtnAnadir", QStringLiteral(">>"), QStringLiteral("Añadir la pregunta al examen"),
            QRect(8 + kAnchoRejilla + 8, kArribaRejillas + 120, 40, 30),
            [this](tk::TObject* s) { BtnAnadirClick(s); });
  SpeedButton2 = Boton(this, "SpeedButton2", QStringLiteral("<<"),
                       QStringLiteral("Quitar la pregunta del examen"),
                       QRect(8 + kAnchoRejilla + 8, kArribaRejillas + 170, 40, 30),
                       [this](tk::TObject* s) { SpeedButton2Click(s); });

  GridExamen = Rejilla(this, "GridExamen", FormDatos->DsExamen, kAncho - 8 - kAnchoRejilla,
                       kArribaRejillas, alto);
  DbmPergExamen = Nuevo_Memo_Lectura(
      GridExamen->Panel(), "DbmPergExamen", FormDatos->DsExamen, "PREGUNTA",
      QRect(6, 6, GridExamen->PanelWidth() - 12, GridExamen->PanelHeight() - 12));

  // The data module writes the position labels while the mode is 4.
  FormDatos->Ganchos.LblNumPregunta = [this](const std::string& texto) {
    LblNumPregunta->SetCaption(QString::fromStdString(texto));
  };
  FormDatos->Ganchos.LblNumPregExamen = [this](const std::string& texto) {
    LblNumPregExamen->SetCaption(QString::fromStdString(texto));
  };

  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
}

TFormSelecManu::~TFormSelecManu() {
  // Cleared first: restoring the filter and index below may move the cursor, and a later scroll
  // must not call into a window that is gone.
  FormDatos->Ganchos.LblNumPregunta = nullptr;
  FormDatos->Ganchos.LblNumPregExamen = nullptr;
  // TablaPreguntas goes back to the order and filter its owner left.
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  try {
    // The filter is off while its text changes, and the old flag is set last. A text that was
    // stored but not in force therefore comes back in that same state.
    preguntas->SetFiltered(false);
    preguntas->SetFilter(filtroAnterior_);
    preguntas->SetFiltered(filtradaAnterior_);
    if (preguntas->GetIndexName() != indiceAnterior_) preguntas->SetIndexName(indiceAnterior_);
  } catch (...) {
    // A window going away never raises; the owner sets its own filter again.
  }
}

// Saves the state of TablaPreguntas that the destructor puts back, so the saving has to come
// before SetIndexName. For TblExamen nothing is saved: it keeps Orden_Indice after the window
// closes.
void TFormSelecManu::FormCreate(tk::TObject*) {
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  indiceAnterior_ = preguntas->GetIndexName();
  filtroAnterior_ = preguntas->Filter();
  filtradaAnterior_ = preguntas->Filtered();
  FormDatos->TblExamen->SetIndexName("Orden_Indice");
  preguntas->SetIndexName("Orden_Tema_Nivel");
  Resaltar_Controles(PnlDatos);
}

// Starts on the first question of the whole bank, whatever filter the caller had in force. Closed
// tables are skipped, not opened.
void TFormSelecManu::FormShow(tk::TObject*) {
  EditNumPreg->setFrame(false);
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  if (preguntas->Active()) {
    preguntas->SetFiltered(false);
    preguntas->First();
  }
  if (FormDatos->TblExamen->Active()) FormDatos->TblExamen->First();
  // BtnFin is enabled only while there is a question further on: on record 10 of 10 it is off, on
  // 9 of 10 it is on.
  BtnFin->SetEnabled(preguntas->Active() && preguntas->RecNo() < preguntas->RecordCount());
  Escribir_Etiquetas();
}

// Writes both labels directly, for moments when the position or the count may have changed without
// the after-scroll hooks writing them, such as after the printing mode.
void TFormSelecManu::Escribir_Etiquetas() {
  LblNumPregunta->SetCaption(
      QString::fromStdString(Texto_Numero_Pregunta(FormDatos->TablaPreguntas)));
  LblNumPregExamen->SetCaption(QString::fromStdString(Texto_Numero_Pregunta(FormDatos->TblExamen)));
}

// Rebuilds the filter from scratch out of both boxes. Topic 3 with level 2 gives "CodTema = 3 and
// CodNivel = 2", topic 3 alone gives "CodTema = 3", and with both boxes null the text is empty and
// the filter stays off. The list then restarts at its first row, because the old position may have
// no place in the new selection.
void TFormSelecManu::Filtrar_Seleccion() {
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  const bool tema = !CbTema->KeyValue().IsNull();
  const bool nivel = !CbNivel->KeyValue().IsNull();
  std::string filtro;
  if (tema && nivel)
    filtro = "CodTema = " + std::to_string(CbTema->KeyValue().AsInteger()) +
             " and CodNivel = " + std::to_string(CbNivel->KeyValue().AsInteger());
  else if (tema)
    filtro = "CodTema = " + std::to_string(CbTema->KeyValue().AsInteger());
  else if (nivel)
    filtro = "CodNivel = " + std::to_string(CbNivel->KeyValue().AsInteger());
  preguntas->SetFiltered(false);
  preguntas->SetFilter(filtro);
  preguntas->SetFiltered(!filtro.empty());
  preguntas->First();
  BtnFin->SetEnabled(preguntas->RecNo() < preguntas->RecordCount());
  Escribir_Etiquetas();
}

void TFormSelecManu::CbTemaClick(tk::TObject*) {
  // The number typed counted rows of the previous list, so it means nothing in the new one.
  // EditNumPregChange ignores an empty text, so clearing it causes no jump and no message.
  EditNumPreg->SetText(QString());
  Filtrar_Seleccion();
}

void TFormSelecManu::CbNivelClick(tk::TObject*) {
  EditNumPreg->SetText(QString());
  Filtrar_Seleccion();
}

// The Delete key empties the box, which is how a single condition is dropped while the other
// stays. Setting key to 0 marks the key as handled.
void TFormSelecManu::CbTemaKeyUp(tk::TObject*, uint16_t& key, uint8_t) {
  if (key != tk::VK_DELETE) return;
  CbTema->SetKeyValue(tk::Variant::Null());
  Filtrar_Seleccion();
  key = 0;
}

void TFormSelecManu::CbNivelKeyUp(tk::TObject*, uint16_t& key, uint8_t) {
  if (key != tk::VK_DELETE) return;
  CbNivel->SetKeyValue(tk::Variant::Null());
  Filtrar_Seleccion();
  key = 0;
}

void TFormSelecManu::SbEliminaFiltroClick(tk::TObject*) {
  FormDatos->TablaPreguntas->SetFiltered(false);
  // Both keys must be null before Filtrar_Seleccion runs, because it reads the boxes and would
  // otherwise build the old filter again.
  CbTema->SetKeyValue(tk::Variant::Null());
  CbNivel->SetKeyValue(tk::Variant::Null());
  EditNumPreg->SetText(QString());
  Filtrar_Seleccion();
}

// Runs on each change of the text, so typing 12 goes to question 1 and then to question 12. The
// number is a position in the filtered list, not a CODIGO. Zero or a number above the count shows
// the message and leaves the record where it was.
void TFormSelecManu::EditNumPregChange(tk::TObject*) {
  const QString texto = EditNumPreg->Text();
  if (texto.isEmpty()) return;
  bool entero = false;
  // The validator allows at most nine digits, so the largest value, 999999999, still fits in 32
  // bits.
  const int32_t n = texto.toInt(&entero);
  if (!entero) return;
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  if (n >= 1 && n <= preguntas->RecordCount()) {
    preguntas->First();
    // First puts the cursor on row 1, so n = 5 needs a step of 4 to reach the fifth row.
    preguntas->MoveBy(n - 1);
    BtnFin->SetEnabled(preguntas->RecNo() < preguntas->RecordCount());
  } else {
    Mensaje(QStringLiteral("Atención"), QStringLiteral("Error en cantidad"), kAvisoError);
  }
}

void TFormSelecManu::BtnFinClick(tk::TObject*) {
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  // The step is deliberately too long: from question 3 of 10 it asks for 10 when 7 remain, and
  // relies on MoveBy stopping at the last row.
  preguntas->MoveBy(preguntas->RecordCount());
  BtnFin->SetEnabled(false);
}

void TFormSelecManu::DBNavigator1Click(tk::TObject*) {
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  BtnFin->SetEnabled(preguntas->RecNo() < preguntas->RecordCount());
}

// Searches through TablaExamen, the second component on the exam, so that TblExamen and the grid
// showing it stay on their row. The component is left open or closed as it was found, also when
// the search fails; the error then goes on to BtnAnadirClick, which reports it.
bool TFormSelecManu::Pregunta_Repetida() {
  ordo::TOrdoTable* examen = FormDatos->TablaExamen;
  const bool abierta = examen->Active();
  if (!abierta) examen->Open();
  bool repetida = false;
  try {
    const int32_t codigo = FormDatos->TablaPreguntas->FieldByName("CODIGO")->AsInteger();
    repetida = examen->Locate("NumPregunta", tk::Variant(codigo), {});
  } catch (...) {
    if (!abierta) examen->Close();
    throw;
  }
  if (!abierta) examen->Close();
  if (repetida)
    Mensaje(QStringLiteral("Atención"), QString::fromUtf8(kTextoPreguntaRepetida), kAvisoError);
  return repetida;
}

void TFormSelecManu::BtnAnadirClick(tk::TObject*) {
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  ordo::TOrdoTable* examen = FormDatos->TblExamen;
  if (!preguntas->Active() || preguntas->IsEmpty()) return;
  try {
    // Checked before Append, so a repeated question leaves no half-made row to cancel.
    if (Pregunta_Repetida()) return;
    examen->Append();
    for (const char* campo : kCamposPregunta)
      examen->FieldByName(campo)->SetValue(preguntas->FieldByName(campo)->Value());
    const int32_t codigo = preguntas->FieldByName("CODIGO")->AsInteger();
    examen->FieldByName("CODIGO")->SetAsInteger(codigo);
    // The bank's code goes into both fields. A question with code 17 is stored with NUMPREGUNTA
    // 17, and that is the value Pregunta_Repetida looks for the next time 17 is chosen.
    examen->FieldByName("NUMPREGUNTA")->SetAsInteger(codigo);
    examen->FieldByName("INDICE")->SetAsInteger(Indice_Aleatorio());
    examen->Post();
  } catch (...) {
    // Only a row still being edited is cancelled. If the failure came earlier, in the repetition
    // check, TblExamen is still browsing and there is nothing to undo.
    if (examen->Active() && examen->State() != tk::dsBrowse) examen->Cancel();
    Excepcion.Tratar_Error(std::current_exception(), "Error al AÑADIR registro.");
  }
  LblNumPregExamen->SetCaption(QString::fromStdString(Texto_Numero_Pregunta(examen)));
}

void TFormSelecManu::SpeedButton2Click(tk::TObject*) {
  Eliminar_Pregunta_Examen();
  LblNumPregExamen->SetCaption(QString::fromStdString(Texto_Numero_Pregunta(FormDatos->TblExamen)));
}

// False covers a closed or empty exam, a refusal and a failed deletion alike, so a caller cannot
// tell them apart. It touches no window; SpeedButton2Click rewrites its own label afterwards.
bool Eliminar_Pregunta_Examen() {
  ordo::TOrdoTable* examen = FormDatos->TblExamen;
  if (!examen->Active() || examen->IsEmpty()) return false;
  if (!Confirmar(QString::fromUtf8(kTituloEliminarPregunta),
                 QString::fromUtf8(kTextoEliminarPregunta), true, kAvisoConfirmacion, kBotonesSiNo))
    return false;
  try {
    examen->Delete();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "Error al ELIMINAR registro.");
    return false;
  }
  return true;
}

void TFormSelecManu::SbImprimirClick(tk::TObject*) {
  // Modo_Anterior belongs to the window's opener: only the current mode is
  // kept here.
  struct TModoImpresion {
    // The member initialiser runs before the constructor body, so the mode is saved before it is
    // overwritten.
    uint8_t Guardado = Modo_Actual;
    TModoImpresion() { Modo_Actual = kModoImprimirSeleccion; }
    ~TModoImpresion() { Modo_Actual = Guardado; }
    TModoImpresion(const TModoImpresion&) = delete;
    TModoImpresion& operator=(const TModoImpresion&) = delete;
  };
  {
    // The inner block ends before the labels are written, so the selection mode is already back by
    // then. Errors are caught inside it, so the labels are rewritten after a failed print too.
    TModoImpresion modo;
    try {
      Imprimir_Examen_Y_Respuestas();
    } catch (...) {
      Excepcion.Tratar_Error(std::current_exception(), std::string());
    }
  }
  // The reports left TblExamen on its last row without the labels following.
  Escribir_Etiquetas();
}

void TFormSelecManu::BtnCerrarClick(tk::TObject*) {
  SetModalResult(tk::mrCancel);
}

void Generar_Examen_Manual() {
  // Declared before the mode guard and therefore destroyed after it: the mode is back before
  // tables are closed or reopened. It also has to precede Vaciar_Tabla_Examen, which closes the
  // exam's components.
  TEstadoTablas estado;
  TModoSeleccion modo;
  try {
    Vaciar_Tabla_Examen();
    FormDatos->TablaPreguntas->Open();
    if (!FormDatos->TblPreguntas->Active()) FormDatos->Abrir_Tablas();
    FormDatos->TblTemas->Open();
    FormDatos->TblNiveles->Open();
    FormDatos->TblExamen->Open();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), kTextoErrorGenerar);
    return;
  }
  Mostrar_Ventana();
  // Modo_Anterior still holds the opener's mode here, saved by the guard above. The window is
  // already destroyed, so its destructor no longer needs the tables.
  if (Modo_Anterior == kModoPresentacion) FormDatos->Cerrar_Base_Datos();
}

// Unlike Generar_Examen_Manual it does not empty the exam, so the chosen questions join those
// already there, and it never closes the database.
void Anadir_Preguntas_A_Mano() {
  TEstadoTablas estado;
  TModoSeleccion modo;
  try {
    FormDatos->TablaPreguntas->Open();
    FormDatos->TblExamen->Open();
    FormDatos->TblTemas->Open();
    FormDatos->TblNiveles->Open();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), kTextoErrorGenerar);
    return;
  }
  Mostrar_Ventana();
}

}  // namespace marvolen
