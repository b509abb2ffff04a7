/*
 * Builds the exam page's controls in code and carries out its actions on the shared tables of
 * FormDatos. Level choices and page showings rebuild the question counts in TblAux. The add, edit
 * and delete actions go through one dialog that works on the proposal rows of TblResumen, and
 * generation turns those rows into the current exam. Whatever may change the proposals is followed
 * by a refresh of the generate and save buttons. Table work in the handlers mostly runs inside a
 * wrapper that shows the error and carries on, while a failed generation also closes and reopens
 * the tables. Mostrar_Pagina_Examen must have opened the tables before the page is made or shown
 * again.
 */
#include "app/exams/gen_examen.h"

#include <QFont>

#include <exception>
#include <initializer_list>
#include <memory>

#include "app/bank/banco_comun.h"
#include "app/bank/controles.h"
#include "app/bank/lista_textos.h"
#include "app/core/avisos.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/exams/barra_progreso.h"
#include "app/exams/ed_gen_examen.h"
#include "app/exams/guarda_examen.h"
#include "app/exams/imprimir_examen.h"
#include "app/exams/recupera_examen.h"
#include "app/exams/selec_manu.h"
#include "app/exams/sorteo.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

// The one page of the main window, set by Mostrar_Pagina_Examen. The destructor resets it, so it
// does not dangle when the parent widget takes the page down with it.
TFormExamen* FormExamen = nullptr;

namespace {

// Fixed height of the topic grid; the proposal grid is client-aligned and takes whatever height is
// left.
inline constexpr int32_t kAltoTemas = 170;
// The room a toolbar button leaves around its caption.
inline constexpr int32_t kMargenBoton = 12;

// Makes either grid of the page: the counts and the proposals are both shown through the fields
// TEMA, NIVEL and PREGUNTAS, so one column list serves both. A change here therefore alters the
// two grids together.
tk::TDBGrid* Nueva_Rejilla(QWidget* parent, const QString& nombre, tk::TDataSource* origen) {
  auto* rejilla = new tk::TDBGrid(parent);
  rejilla->SetName(nombre);
  rejilla->SetOptions(rejilla->Options().Include(tk::dgRowSelect));
  rejilla->SetColor(kColorRejilla);
  QFont negrita(QStringLiteral("Arial"));
  negrita.setPixelSize(12);
  negrita.setBold(true);
  rejilla->SetFont(negrita);
  struct TColumna {
    const char* Campo;
    const char* Titulo;
    int32_t Ancho;
  };
  // The widths add up to 450 + 170 + 110 = 730, which fits the page's 776 pixels with 46 to spare.
  for (const TColumna& c : {TColumna{"TEMA", "Tema", 450}, TColumna{"NIVEL", "Nivel", 170},
                            TColumna{"PREGUNTAS", "Preguntas", 110}}) {
    tk::TColumn* columna = rejilla->AddColumn();
    columna->SetFieldName(c.Campo);
    columna->SetTitleCaption(QString::fromUtf8(c.Titulo));
    columna->SetTitleAlignment(tk::taCenter);
    columna->SetWidth(c.Ancho);
  }
  rejilla->SetDataSource(origen);
  return rejilla;
}

// A closed table counts as empty. Active is tested first, so IsEmpty is only asked of an open
// table, and the buttons can be refreshed even when the tables could not be opened.
bool Vacia(tk::TDataSet* tabla) {
  return !tabla->Active() || tabla->IsEmpty();
}

// Runs a step whose failure is shown with the handler's texts.
template <class F>
void Con_Error(F&& paso, const char* texto) {
  // Nothing thrown by the step leaves this function, so the caller's next lines run after a
  // failure too. Code that must not run after a failure needs its own try block, as in
  // AccionEditarExecute.
  try {
    paso();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), texto);
  }
}

}  // namespace

// FormDatos must already exist, since its data sources are read here. The actions are made before
// the toolbar and the popup menu because both are bound to them.
TFormExamen::TFormExamen(QWidget* owner) : tk::TForm(owner) {
  SetName(QStringLiteral("FormExamen"));
  SetCaption(QStringLiteral("Generar Examen"));
  SetBorderStyle(tk::bsNone);
  SetClientSize(776, 450);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  AccionAnade = Nueva_Accion(this, "AccionAnade", QStringLiteral("Añadir Propuesta Examen"),
                             QStringLiteral("Añadir preguntas"),
                             [this](tk::TObject* s) { AccionAnadeExecute(s); });
  AccionEditar = Nueva_Accion(this, "AccionEditar", QStringLiteral("Editar Propuesta Examen"),
                              QStringLiteral("Modificar las preguntas"),
                              [this](tk::TObject* s) { AccionEditarExecute(s); });
  AccionElimina = Nueva_Accion(this, "AccionElimina", QStringLiteral("Eliminar Propuesta Examen"),
                               QStringLiteral("Eliminar preguntas"),
                               [this](tk::TObject* s) { AccionEliminaExecute(s); });
  AccionLimpiar = Nueva_Accion(this, "AccionLimpiar", QStringLiteral("Limpiar Tabla Resumen"),
                               QStringLiteral("Limpiar tabla"),
                               [this](tk::TObject* s) { AccionLimpiarExecute(s); });
  AccionGeneraExamen = Nueva_Accion(this, "AccionGeneraExamen", QStringLiteral("Generar Examen"),
                                    QStringLiteral("Generar Examen"),
                                    [this](tk::TObject* s) { AccionGeneraExamenExecute(s); });
  AccionImprimeExamen = Nueva_Accion(this, "AccionImprimeExamen", QStringLiteral("Imprimir Examen"),
                                     QStringLiteral("Imprimir Examen"),
                                     [this](tk::TObject* s) { AccionImprimeExamenExecute(s); });
  AccionGuardarExamen = Nueva_Accion(this, "AccionGuardarExamen", QStringLiteral("Guardar Examen"),
                                     QStringLiteral("Guardar Examen"),
                                     [this](tk::TObject* s) { AccionGuardarExamenExecute(s); });
  RecuperarExamen = Nueva_Accion(this, "RecuperarExamen", QStringLiteral("Recuperar Examen"),
                                 QStringLiteral("Recuperar Examen"),
                                 [this](tk::TObject* s) { RecuperarExamenExecute(s); });
  AccionEncabezadoExamen =
      Nueva_Accion(this, "AccionEncabezadoExamen", QStringLiteral("Encabezado"),
                   QStringLiteral("Encabezado de Examen"),
                   [this](tk::TObject* s) { AccionEncabezadoExamenExecute(s); });
  AccionPieExamen =
      Nueva_Accion(this, "AccionPieExamen", QStringLiteral("Pie"), QStringLiteral("Pie de Examen"),
                   [this](tk::TObject* s) { AccionPieExamenExecute(s); });

  PnlNivel = Nueva_Barra(this, QStringLiteral("PnlNivel"));
  PnlNivel->SetHeight(34);
  Label1 = new tk::TLabel(PnlNivel);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("Nivel"));
  Label1->SetBounds(8, 9, 40, 16);
  CbNivel = new tk::TDBLookupComboBox(PnlNivel);
  CbNivel->SetName(QStringLiteral("CbNivel"));
  CbNivel->SetBounds(50, 5, 200, 24);
  CbNivel->SetListSource(FormDatos->DstNivel);
  CbNivel->SetKeyField("CODIGO");
  CbNivel->SetListField("NIVEL");
  CbNivel->OnClick = [this](tk::TObject* s) { CbNivelClick(s); };
  SbEliminaFiltro = new tk::TSpeedButton(PnlNivel);
  SbEliminaFiltro->SetName(QStringLiteral("SbEliminaFiltro"));
  SbEliminaFiltro->SetFlat(true);
  SbEliminaFiltro->SetCaption(QStringLiteral("Eliminar filtro"));
  SbEliminaFiltro->SetHint(QStringLiteral("Eliminar filtro"));
  SbEliminaFiltro->SetShowHint(true);
  SbEliminaFiltro->SetBounds(258, 5, 110, 24);
  SbEliminaFiltro->OnClick = [this](tk::TObject* s) { SbEliminaFiltroClick(s); };
  NavAux = Nuevo_Navegador(PnlNivel, QStringLiteral("NavAux"), FormDatos->DsAux,
                           {QStringLiteral("Primer Tema"), QStringLiteral("Tema Anterior"),
                            QStringLiteral("Tema Siguiente"), QStringLiteral("Ultimo Tema")},
                           380);
  NavAux->SetTop(5);

  GridTemas = Nueva_Rejilla(this, QStringLiteral("GridTemas"), FormDatos->DsAux);
  GridTemas->SetAlign(tk::alTop);
  GridTemas->SetHeight(kAltoTemas);

  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  // Boton is a reference to the page's own pointer field, so the assignment in the loop fills in
  // SbAnadir, SbEditar and the rest.
  struct TBoton {
    tk::TSpeedButton*& Boton;
    const char* Nombre;
    tk::TAction* Accion;
    const char* Caption;
  };
  // Each button as wide as its caption, one after another, the navigator
  // after the last.
  int32_t izquierda = 4;
  for (const TBoton& b :
       {TBoton{SbAnadir, "SbAnadir", AccionAnade, "&Añadir"},
        TBoton{SbEditar, "SbEditar", AccionEditar, "&Modificar"},
        TBoton{SbEliminar, "SbEliminar", AccionElimina, "E&liminar"},
        TBoton{SbLimpiar, "SbLimpiar", AccionLimpiar, "Lim&piar"},
        TBoton{SbGenExamen, "SbGenExamen", AccionGeneraExamen, "&Generar Examen"},
        TBoton{SbImprimir, "SbImprimir", AccionImprimeExamen, "&Imprimir"},
        TBoton{SbGuardar, "SbGuardar", AccionGuardarExamen, "G&uardar"},
        TBoton{SbRecuperar, "SbRecuperar", RecuperarExamen, "&Recuperar"},
        TBoton{SbEncabezado, "SbEncabezado", AccionEncabezadoExamen, "E&ncabezado"},
        TBoton{BtnPie, "BtnPie", AccionPieExamen, "&Pie"}}) {
    // The width is measured on a copy without the '&', which marks the shortcut letter and is not
    // drawn: "E&liminar" is measured as "Eliminar" plus 12 pixels. The caption itself keeps the
    // mark.
    const QString caption = QString::fromUtf8(b.Caption);
    const int32_t ancho =
        ToolBar1->fontMetrics().horizontalAdvance(QString(caption).remove(QLatin1Char('&'))) +
        kMargenBoton;
    b.Boton = Nuevo_Boton(ToolBar1, b.Nombre, b.Accion, izquierda, ancho);
    // Set after the button is given its action, whose caption can be longer: "Añadir Propuesta
    // Examen" against "&Añadir" here.
    b.Boton->SetCaption(caption);
    izquierda += ancho;
  }
  NavResumen = Nuevo_Navegador(ToolBar1, QStringLiteral("NavResumen"), FormDatos->DsResumen,
                               Pistas_Registros(), izquierda + 6);
  // SbGuardar is switched on and off with its action, and a linked button
  // takes the action's caption at every change: it keeps its short caption
  // by running the action itself.
  SbGuardar->SetAction(nullptr);
  // Without the link, caption, hint and click are supplied by hand, and
  // Actualizar_Boton_Guardar_Examen has to set the enabled state on both the button and the
  // action.
  SbGuardar->SetCaption(QStringLiteral("G&uardar"));
  SbGuardar->SetHint(AccionGuardarExamen->Hint());
  SbGuardar->OnClick = [this](tk::TObject*) { AccionGuardarExamen->Execute(); };

  PnlResumen = Nuevo_Titulo(this, QStringLiteral("PnlResumen"));
  PnlResumen->SetCaption(QStringLiteral(" Resumen de la selección"));

  DBGrid1 = Nueva_Rejilla(this, QStringLiteral("DBGrid1"), FormDatos->DsResumen);
  DBGrid1->SetAlign(tk::alClient);
  DBGrid1->SetHint(QStringLiteral("Propuestas del examen (DOBLE CLICK para editar)"));
  DBGrid1->SetShowHint(true);
  DBGrid1->OnDblClick = [this](tk::TObject*) { AccionEditar->Execute(); };

  PmResumen = new tk::TPopupMenu(this);
  PmResumen->setObjectName(QStringLiteral("PmResumen"));
  Nuevo_Item(PmResumen, "AnadirPropuesta1", AccionAnade);
  Nuevo_Item(PmResumen, "EditarPropuesta1", AccionEditar);
  Nuevo_Item(PmResumen, "EliminarPropuesta1", AccionElimina);
  Nuevo_Item(PmResumen, "LimpiarResumen1", AccionLimpiar);
  Nuevo_Separador(PmResumen);
  Nuevo_Item(PmResumen, "GenerarExamen1", AccionGeneraExamen);
  Nuevo_Item(PmResumen, "GuardarExamen1", AccionGuardarExamen);
  Nuevo_Item(PmResumen, "RecuperarExamen1", RecuperarExamen);
  DBGrid1->SetPopupMenu(PmResumen);

  // The top-aligned parts stack in this order.
  int32_t arriba = 0;
  for (tk::TControl* parte :
       std::initializer_list<tk::TControl*>{PnlNivel, GridTemas, ToolBar1, PnlResumen}) {
    // Each part starts where the one before it ends: PnlNivel is 34 high, so GridTemas starts at
    // 34 and ToolBar1 at 34 + 170 = 204. DBGrid1 is left out because it fills the remainder.
    parte->SetTop(arriba);
    arriba += parte->Height();
  }

  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
}

TFormExamen::~TFormExamen() {
  // Compared with this because a form can also be made without being the global one; destroying
  // such a form must leave the pointer alone.
  if (FormExamen == this) FormExamen = nullptr;
}

// A new page starts with no current exam. The proposal rows are not cleared here but at the first
// show.
void TFormExamen::FormCreate(tk::TObject*) {
  Vaciar_Tabla_Examen();
  Actualizar_Botones();
}

void TFormExamen::FormShow(tk::TObject*) {
  // Qt shows the page's window again at every page switch; the proposal
  // rows belong to the whole run, so only the first show prepares them.
  if (mostrada_) return;
  // Set before the work, so a first show that fails is not tried again at the next page switch.
  mostrada_ = true;
  SbGenExamen->SetEnabled(false);
  // The steps share one handler: if filling the counts throws, the error is shown once and the
  // clearing of the proposals is skipped.
  Con_Error(
      [] {
        Rellenar_Auxiliar();
        FormDatos->TblAux->First();
        if (FormDatos->TblResumen->Active())
          Limpiar_Resumen();
        else
          FormDatos->TblResumen->EmptyTable();
      },
      kTextoErrorGenerar);
  // Decides the state of the button disabled above from the rows really present, also after a
  // failure.
  Actualizar_Botones();
  GridTemas->SetFocus();
}

void TFormExamen::Volver_A_Mostrar() {
  // The box and Nivel_Seleccionado are reset together, since the counts built below cover all
  // levels. Emptying Auxiliar before filling it keeps old rows from standing beside the new ones.
  CbNivel->SetKeyValue(tk::Variant::Null());
  Nivel_Seleccionado.clear();
  Vaciar_Auxiliar();
  Rellenar_Auxiliar();
  FormDatos->TblAux->First();
  Actualizar_Botones();
}

void TFormExamen::Actualizar_Boton_Generar_Examen() {
  SbGenExamen->SetEnabled(!Vacia(FormDatos->TblResumen));
  // The action copies the button's state, so the popup item and the toolbar button agree.
  AccionGeneraExamen->SetEnabled(SbGenExamen->isEnabled());
}

// The test is on the proposal rows, as for generating, and not on whether the current exam holds
// questions.
void TFormExamen::Actualizar_Boton_Guardar_Examen() {
  SbGuardar->SetEnabled(!Vacia(FormDatos->TblResumen));
  AccionGuardarExamen->SetEnabled(SbGuardar->isEnabled());
}

void TFormExamen::Actualizar_Botones() {
  Actualizar_Boton_Generar_Examen();
  Actualizar_Boton_Guardar_Examen();
}

void TFormExamen::CbNivelClick(tk::TObject*) {
  Con_Error(
      [] {
        // The old counts go first, otherwise rows of the previous level would remain among those
        // of the new one.
        Vaciar_Auxiliar();
        Rellenar_Auxiliar_Nivel();
        FormDatos->TblAux->First();
      },
      kTextoErrorGenerar);
}

void TFormExamen::SbEliminaFiltroClick(tk::TObject*) {
  if (!CbNivel->Text().isEmpty()) CbNivel->SetKeyValue(tk::Variant::Null());
  // Cleared outside the wrapped step, so the selected level is reset even if rebuilding the counts
  // fails.
  Nivel_Seleccionado.clear();
  Con_Error(
      [] {
        Vaciar_Auxiliar();
        Rellenar_Auxiliar();
        FormDatos->TblAux->First();
      },
      kTextoErrorGenerar);
}

void TFormExamen::Abrir_Dialogo(uint8_t modo) {
  Mostrar_Dialogo<TFormEdGenExamen>(modo);
  // Runs however the dialog was closed, since adding or deleting may have changed whether any
  // proposal is left.
  Actualizar_Botones();
}

void TFormExamen::AccionAnadeExecute(tk::TObject*) {
  Abrir_Dialogo(kModoAnadir);
}

// Before the dialog opens, the counts are rebuilt for the proposal's own level and TblAux is
// placed on its topic, whatever filter the user had on. An empty level means all levels: a row
// "Matemáticas" without level clears the box and is searched by topic alone, while one with level
// "Básico" sets the box to that level's CODIGO and is searched by topic and level together.
void TFormExamen::AccionEditarExecute(tk::TObject*) {
  tk::TDataSet* resumen = FormDatos->TblResumen;
  if (Vacia(resumen)) {
    Mensaje(QString::fromUtf8(kTituloEditarResumen), QString::fromUtf8(kTextoResumenVacio),
            kAvisoError);
    return;
  }
  const std::string tema = resumen->FieldByName("TEMA")->AsString();
  const std::string nivel = resumen->FieldByName("NIVEL")->AsString();
  // Stays false when the topic has no row in the rebuilt counts, and also when the level is no
  // longer in TablaNiveles; in that second case the box and the counts are left as they were.
  bool hallada = false;
  try {
    tk::TDataSet* aux = FormDatos->TblAux;
    if (nivel.empty()) {
      CbNivel->SetKeyValue(tk::Variant::Null());
      Vaciar_Auxiliar();
      Rellenar_Auxiliar();
      hallada = aux->Locate("Tema", tk::Variant(tema), {});
    } else if (FormDatos->TablaNiveles->Locate("Nivel", tk::Variant(nivel), {})) {
      // The box shows the level the counts are for.
      CbNivel->SetKeyValue(FormDatos->TablaNiveles->FieldByName("CODIGO")->Value());
      Vaciar_Auxiliar();
      Rellenar_Auxiliar_Nivel();
      hallada =
          aux->Locate("Tema;Nivel", tk::VarArrayOf({tk::Variant(tema), tk::Variant(nivel)}), {});
    }
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), kTituloEditarResumen);
    return;
  }
  // The proposal's topic (at its level) has no questions left: editing it
  // would mix one topic's name with another's count.
  if (!hallada) {
    Mensaje(QString::fromUtf8(kTituloEditarResumen), QString::fromUtf8(kTextoPropuestaSinPreguntas),
            kAvisoError);
    return;
  }
  // Set only once the row has been found, so the refusals above leave the previous selection in
  // place. It is empty for a proposal over all levels.
  Nivel_Seleccionado = nivel;
  Abrir_Dialogo(kModoEditar);
}

// Needs no rebuilt counts, unlike editing: the only condition is that there is a row to delete.
void TFormExamen::AccionEliminaExecute(tk::TObject*) {
  if (Vacia(FormDatos->TblResumen)) {
    Mensaje(QString::fromUtf8(kTituloEliminarResumen), QString::fromUtf8(kTextoResumenVacio),
            kAvisoError);
    return;
  }
  Abrir_Dialogo(kModoEliminar);
}

void TFormExamen::AccionLimpiarExecute(tk::TObject*) {
  if (Confirmar(QStringLiteral("Atención"), QString::fromUtf8(kTextoLimpiar), true,
                kAvisoConfirmacion, kBotonesSiNo))
    Con_Error([] { Limpiar_Resumen(); }, "Error al ELIMINAR registro.");
  // Also runs after a failed clearing, which may have removed some of the rows.
  Actualizar_Botones();
}

// Generar_Examen does the drawing and reports through callbacks; this method shows progress and
// then the outcome. Only a generated exam leads on to the three questions. A lack of proposals or
// of questions ends with one message, and an exception with the error and a recovery of the
// tables.
void TFormExamen::AccionGeneraExamenExecute(tk::TObject*) {
  TGeneracion generacion;
  {
    // The inner block destroys the progress window before any result message appears. The
    // callbacks hold barra by reference, so they must not be used beyond this block.
    std::unique_ptr<TFormBarraProgreso> barra;
    TAvisosGeneracion avisos;
    // The window is made only when the generation announces its start, so a run that never does so
    // shows none. Progreso therefore checks for null.
    avisos.Empezar = [&barra] {
      barra.reset(tk::CreateForm<TFormBarraProgreso>(nullptr));
      barra->Show();
      barra->Avanzar(0);
    };
    avisos.Progreso = [&barra](int32_t posicion) {
      if (barra) barra->Avanzar(posicion);
    };
    try {
      generacion = Generar_Examen(avisos);
    } catch (...) {
      // The window is closed before the error is shown, so it does not stay on screen during the
      // message.
      barra.reset();
      Excepcion.Tratar_Error(std::current_exception(), kTextoErrorGenerar);
      Recuperar_Tras_Fallo();
      return;
    }
  }
  switch (generacion.Resultado) {
    case TResultadoGeneracion::SinPropuestas:
      Mensaje(QStringLiteral("Atención"), QString::fromUtf8(kTextoSinPropuestas), kAvisoAtencion);
      return;
    case TResultadoGeneracion::Insuficiente:
      Mensaje(QString::fromUtf8(kTituloGenerar), Texto_Propuestas_Cortas(generacion.Cortas),
              kAvisoError);
      return;
    case TResultadoGeneracion::Generado:
      break;
  }
  // The three questions are independent: answering No to one still leads to the next.
  if (Confirmar(
          QString::fromUtf8(kTituloGenerar),
          QString::fromUtf8(kTextoGenerado) + QChar(13) + QString::fromUtf8(kTextoOtrasPreguntas),
          true, kAvisoConfirmacion, kBotonesSiNo))
    Anadir_Preguntas_A_Mano();
  if (Confirmar(QStringLiteral("Encabezado"), QString::fromUtf8(kTextoEncabezado), true,
                kAvisoConfirmacion, kBotonesSiNo))
    AccionEncabezadoExamenExecute(this);
  if (Confirmar(QStringLiteral("Pie"), QString::fromUtf8(kTextoPie), true, kAvisoConfirmacion,
                kBotonesSiNo))
    AccionPieExamenExecute(this);
}

void TFormExamen::AccionImprimeExamenExecute(tk::TObject*) {
  Imprimir_Examen_Generado();
}

void TFormExamen::AccionGuardarExamenExecute(tk::TObject*) {
  Mostrar_Guarda_Examen();
}

void TFormExamen::RecuperarExamenExecute(tk::TObject*) {
  Mostrar_Recupera_Examen();
}

// The chooser receives the applying step as a callback. AccionGeneraExamenExecute also calls this
// directly; the sender is not used.
void TFormExamen::AccionEncabezadoExamenExecute(tk::TObject*) {
  Con_Error([] { Elegir_Encabezado([] { Aplicar_Encabezado(); }); }, "Error al EDITAR registro.");
}

void TFormExamen::AccionPieExamenExecute(tk::TObject*) {
  Con_Error([] { Elegir_Pie([] { Aplicar_Pie(); }); }, "Error al EDITAR registro.");
}

void TFormExamen::Recuperar_Tras_Fallo() {
  // A table whose write-out failed stays held by the engine until every
  // connection to its folder closes: the program's database and the
  // temporary ones left by tables named by path (the first start's). The
  // page's tables are then opened anew and whatever the failure left in
  // Examen goes. A failure here is the one just shown.
  try {
    // Closing and reopening have separate try blocks, so the tables are still reopened if
    // something fails while closing.
    FormDatos->Cerrar_Base_Datos();
    ordo::TOrdoSession& sesion = ordo::DefaultSession();
    // Counts down so that the indexes still to visit stay valid if closing a database drops it
    // from the session's list: of three, 2 is closed first and 0 and 1 keep their places.
    for (int32_t i = sesion.DatabaseCount() - 1; i >= 0; --i) {
      ordo::TOrdoDatabase* base = sesion.Databases(i);
      if (base->IsTemporary() && base->GetConnected()) base->Close();
    }
  } catch (...) {
  }
  try {
    FormDatos->Abrir_Tablas_Examen();
    Vaciar_Tabla_Examen();
  } catch (...) {
  }
  // If the tables could not be reopened they count as empty, and both buttons end up disabled.
  Actualizar_Botones();
}

// Auxiliar is emptied between closing the database and opening the page's tables, so keep that
// order. When the page already exists, pagina is ignored and the page stays in its first parent.
TFormExamen* Mostrar_Pagina_Examen(QWidget* pagina) {
  FormDatos->Cerrar_Base_Datos();
  FormDatos->TblAux->EmptyTable();
  FormDatos->Abrir_Tablas_Examen();
  if (FormExamen) {
    FormExamen->Volver_A_Mostrar();
    return FormExamen;
  }
  try {
    FormExamen = tk::CreateForm<TFormExamen>(nullptr);
    // The parent owns the page from here on and destroys it with itself.
    FormExamen->SetParent(pagina);
    FormExamen->SetAlign(tk::alClient);
    FormExamen->Show();
  } catch (...) {
    // If CreateForm threw, the pointer is still null and the delete does nothing; if a later step
    // threw, the half-prepared page is removed and the next call makes a new one.
    delete FormExamen;
    FormExamen = nullptr;
    Mensaje(QStringLiteral("Examen"),
            QStringLiteral("No se ha podido crear el formulario de Marvolen"), kAvisoError);
  }
  return FormExamen;
}

}  // namespace marvolen
