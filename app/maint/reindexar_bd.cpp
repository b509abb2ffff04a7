/*
 * Repairs or compacts the tables of a data folder and drives the window that starts the work. The
 * two public routines meet in Mantener_Tablas, which lists the tables and takes them one at a time
 * through an exclusive work table, so the program's own tables have to be closed first. The window
 * is set up by Preparar before it is shown; its accept button then closes the database, runs the
 * task and goes on to the reopening step even after a failure. Trabajando links that handler with
 * the close query, which refuses while it is set.
 */
#include "app/maint/reindexar_bd.h"

#include <QString>

#include <exception>
#include <memory>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_sistema.h"
#include "app/maint/estructura_bd.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/string_list.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/screen.h"

namespace marvolen {

namespace {

enum class TOperacion : uint8_t { Reparar, Compactar };

// The screen cursor for the length of a scope, back as it was on every path.
class TCursorPantalla {
 public:
  // Reads the old cursor before setting the new one, so guards nest: when the one in
  // Mantener_Tablas ends, the hourglass of BtnAceptarClick is back.
  explicit TCursorPantalla(tk::TCursor cursor) : previo_(tk::Screen().Cursor()) {
    tk::Screen().SetCursor(cursor);
  }
  ~TCursorPantalla() { tk::Screen().SetCursor(previo_); }
  // A copy would put the old cursor back a second time, at the end of its own scope.
  TCursorPantalla(const TCursorPantalla&) = delete;
  TCursorPantalla& operator=(const TCursorPantalla&) = delete;

 private:
  tk::TCursor previo_;
};

// Fills the first "%s" only; a template without one comes back unchanged. "La %s ha terminado
// satisfactoriamente" with "reparación" gives "La reparación ha terminado satisfactoriamente".
std::string Con_Palabra(const char* plantilla, const std::string& palabra) {
  std::string texto = plantilla;
  const size_t at = texto.find("%s");
  if (at != std::string::npos) texto.replace(at, 2, palabra);
  return texto;
}

// The table names of the database: a remote session lists them itself,
// otherwise every regular file the mask finds, without folder and extension.
std::vector<std::string> Nombres_Tablas(ordo::TOrdoDatabase& base, const std::string& mascara) {
  std::vector<std::string> nombres;
  ordo::TOrdoSession* sesion = base.GetSession();
  // The mask plays no part for a remote session, which lists by database name. No session at all
  // is handled like a local one, through the file search.
  if (sesion != nullptr && sesion->GetSessionType() == ordo::stRemote) {
    tk::TStringList lista;
    sesion->GetTableNames(base.GetDatabaseName(), lista);
    for (int32_t i = 0; i < lista.Count(); ++i) nombres.push_back(lista.Strings(i));
    return nombres;
  }
  Buscar_Ficheros(mascara, nombres, false, false, false);
  return nombres;
}

// The shared loop behind both public routines. False means that no table was found or that one
// failed, and in both cases the user has already been told here, so callers need not report it
// again. noBackup matters only when compacting.
bool Mantener_Tablas(TOperacion operacion, ordo::TOrdoDatabase& base, const std::string& mascara,
                     tk::TProgressBar* barra, bool noBackup) {
  // The mask made absolute: its folder expanded, its name part kept.
  const size_t corte = mascara.find_last_of("/\\");
  const std::string completa =
      corte == std::string::npos
          ? Unir_Camino(".", mascara)
          : Unir_Camino(mascara.substr(0, corte + 1), mascara.substr(corte + 1));
  TCursorPantalla cursor(tk::crSQLWait);
  ordo::TOrdoTable trabajo(nullptr);
  trabajo.SetSessionName(base.GetSessionName());
  trabajo.SetDatabaseName(base.GetDatabaseName());
  // An exclusive operation is refused on a table that another component or process holds open;
  // that refusal arrives as an exception in the loop below.
  trabajo.SetExclusive(true);

  const std::vector<std::string> nombres = Nombres_Tablas(base, completa);
  // Leaves before the bar is touched, so its range is never set to zero tables.
  if (nombres.empty()) {
    Mensaje(QString(),
            QString::fromUtf8(kTextoSinFicheros) + u'\r' + u'"' + QString::fromStdString(completa) +
                u'"',
            kAvisoError);
    return false;
  }
  if (barra != nullptr) {
    barra->SetMin(0);
    barra->SetMax(static_cast<int32_t>(nombres.size()));
    barra->SetPosition(0);
  }
  bool correcto = true;
  for (const std::string& nombre : nombres) {
    trabajo.SetTableName(nombre);
    if (barra != nullptr) {
      // The step comes before the work, so the bar counts tables started, not finished: with 14
      // tables it already stands at 14 while the last one is being processed.
      barra->StepBy(1);
      // Pumping messages lets the bar repaint during the loop, but it also lets in clicks and
      // close requests. The window therefore disables its buttons and sets Trabajando before it
      // calls in here.
      if (tk::TApplication* aplicacion = tk::Application()) aplicacion->ProcessMessages();
    }
    try {
      if (operacion == TOperacion::Reparar)
        trabajo.RepairTable(false);
      else
        trabajo.OptimizeTable("", noBackup);
    } catch (...) {
      const char* texto =
          operacion == TOperacion::Reparar ? kTextoErrorReparar : kTextoErrorCompactar;
      // The parentheses build the quoted name as a std::string first; without them two plain char
      // pointers would be added, which does not compile.
      Excepcion.Tratar_Error(std::current_exception(), texto + ("\"" + nombre + "\""));
      correcto = false;
      break;
    }
  }
  // Also reached after the break, so a full bar does not mean success; only the return value
  // tells.
  if (barra != nullptr) barra->SetPosition(barra->Max());
  return correcto;
}

}  // namespace

bool Reparar_Tablas(ordo::TOrdoDatabase& base, const std::string& mascara,
                    tk::TProgressBar* barra) {
  return Mantener_Tablas(TOperacion::Reparar, base, mascara, barra, false);
}

bool Compactar_Tablas(ordo::TOrdoDatabase& base, const std::string& mascara,
                      tk::TProgressBar* barra, bool noBackup) {
  return Mantener_Tablas(TOperacion::Compactar, base, mascara, barra, noBackup);
}

// ---- The window ----------------------------------------------------------------

TFormReindexarBd::TFormReindexarBd(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormReindexarBd"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(492, 258);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  SetFont(fuente);
  SetShowHint(true);

  Panel3 = new tk::TPanel(this);
  Panel3->SetName(QStringLiteral("Panel3"));
  Panel3->SetAlign(tk::alBottom);
  Panel3->SetHeight(48);
  Panel3->SetBevelOuter(tk::bvNone);

  Panel2 = new tk::TPanel(this);
  Panel2->SetName(QStringLiteral("Panel2"));
  Panel2->SetAlign(tk::alBottom);
  Panel2->SetHeight(40);
  Panel2->SetBevelOuter(tk::bvNone);

  // Takes what the two bottom panels leave of the client height: 258 - 48 - 40 = 170 pixels.
  PanelInfoExt = new tk::TPanel(this);
  PanelInfoExt->SetName(QStringLiteral("PanelInfoExt"));
  PanelInfoExt->SetAlign(tk::alClient);
  PanelInfoExt->SetBorderWidth(8);
  PanelInfoExt->SetBevelOuter(tk::bvNone);

  PanelInfo = new tk::TPanel(PanelInfoExt);
  PanelInfo->SetName(QStringLiteral("PanelInfo"));
  PanelInfo->SetAlign(tk::alClient);
  PanelInfo->SetBevelOuter(tk::bvLowered);
  PanelInfo->SetBorderWidth(10);

  LblInfo = new tk::TLabel(PanelInfo);
  LblInfo->SetName(QStringLiteral("LblInfo"));
  LblInfo->SetTransparent(true);
  LblInfo->SetAutoSize(false);
  LblInfo->SetAlign(tk::alClient);
  LblInfo->SetWordWrap(true);
  LblInfo->SetLayout(tk::tlCenter);
  LblInfo->SetAlignment(tk::taCenter);

  ProgressBar = new tk::TProgressBar(Panel2);
  ProgressBar->SetName(QStringLiteral("ProgressBar"));
  // 16 + 460 leaves 16 of the 492 pixels on the right, the same margin as on the left.
  ProgressBar->SetBounds(16, 8, 460, 22);
  ProgressBar->SetStep(1);

  // Has no caption or hint until Preparar gives it those of the task.
  BtnAceptar = new tk::TButton(Panel3);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetBounds(150, 10, 90, 28);
  BtnAceptar->SetModalResult(tk::mrOk);

  BtnCancelar = new tk::TButton(Panel3);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetBounds(252, 10, 90, 28);
  BtnCancelar->SetModalResult(tk::mrCancel);
  // Cancel is also the default button and gets the focus in FormShow, so that starting the task
  // takes a deliberate choice.
  BtnCancelar->SetCancel(true);
  BtnCancelar->SetDefault(true);

  BtnAceptar->OnClick = [this](tk::TObject* sender) { BtnAceptarClick(sender); };
  OnCreate = [this](tk::TObject* sender) { FormCreate(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
  OnCloseQuery = [this](tk::TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
}

void TFormReindexarBd::FormCreate(tk::TObject*) {
  Colorear_Panel(PanelInfo, 1);
}

void TFormReindexarBd::FormShow(tk::TObject*) {
  Trabajando = false;
  BtnCancelar->SetFocus();
}

void TFormReindexarBd::FormCloseQuery(tk::TObject*, bool& canClose) {
  canClose = !Trabajando;
}

// Has to run before ShowModal: the click handler reads Tarea and Confirmar_Antes, and the latter
// is false until set here. A value other than kTareaReparar gets the reindexing texts.
void TFormReindexarBd::Preparar(uint8_t tarea) {
  const bool reparar = tarea == kTareaReparar;
  Tarea = tarea;
  SetCaption(reparar ? QStringLiteral("Reparar bases de datos")
                     : QStringLiteral("Reindexar bases de datos"));
  BtnAceptar->SetCaption(reparar ? QStringLiteral("&Reparar") : QStringLiteral("&Reindexar"));
  BtnAceptar->SetHint(reparar ? QStringLiteral("Reparar las bases de datos dañadas")
                              : QStringLiteral("Reindexar las bases de datos"));
  LblInfo->SetCaption(QString::fromUtf8(reparar ? kTextoRepararB : kTextoReindexarA) +
                      QStringLiteral("\n\n") + QString::fromUtf8(kTextoDuracion) +
                      QStringLiteral("\n\n") + QString::fromUtf8(kTextoRecomiendaCopia));
  Confirmar_Antes = true;
}

tk::TModalResult TFormReindexarBd::SetupReindex() {
  Preparar(kTareaReindexar);
  return ShowModal();
}

tk::TModalResult TFormReindexarBd::SetupRepair() {
  Preparar(kTareaReparar);
  return ShowModal();
}

void TFormReindexarBd::BtnAceptarClick(tk::TObject*) {
  const std::string palabra = Tarea == kTareaReparar ? "reparación" : "reindexación";
  // A "No" returns before the cursor, the buttons or the database are touched, so there is nothing
  // to undo.
  if (Confirmar_Antes &&
      !Confirmar(QString(), QString::fromStdString(Con_Palabra(kPreguntaComenzar, palabra)), false,
                 kAvisoConfirmacion, kBotonesSiNo))
    return;
  TCursorPantalla cursor(tk::crHourGlass);
  BtnAceptar->SetEnabled(false);
  BtnCancelar->SetEnabled(false);
  Trabajando = true;
  // Holds the first exception until the tables have been dealt with; letting it escape at once
  // would skip the reopening.
  std::exception_ptr fallo;
  try {
    FormDatos->Cerrar_Base_Datos();
    ordo::TOrdoDatabase& base = *FormDatos->DbVudidor;
    const std::string mascara = Unir_Camino(base.GetDirectory(), "*.dat");
    const bool hecho = Tarea == kTareaReparar ? Reparar_Tablas(base, mascara, ProgressBar)
                                              : Compactar_Tablas(base, mascara, ProgressBar, false);
    // A failed table gives false, not an exception, and has been reported by then; only the
    // success message is left to show.
    if (hecho)
      Mensaje(QString(), QString::fromStdString(Con_Palabra(kTextoTerminado, palabra)),
              kAvisoInformacion);
  } catch (...) {
    fallo = std::current_exception();
  }
  // Whatever happened above, the tables come back.
  try {
    if (Tarea == kTareaReparar)
      UpgradeDatabaseStructure(FormDatos->DbVudidor->GetDirectory(), true, true);
    FormDatos->Abrir_Tablas();
    if (Modo_Actual == kModoGenExamen) FormDatos->Abrir_Tablas_Examen();
  } catch (...) {
    // An earlier failure is kept, since an error while reopening may be just its consequence.
    if (!fallo) fallo = std::current_exception();
  }
  // Cleared before the rethrow, because FormCloseQuery would otherwise go on refusing to close the
  // window after an error.
  Trabajando = false;
  if (fallo) std::rethrow_exception(fallo);
}

void Reparar_Bases_Datos() {
  // The window has no owner, so the unique_ptr frees it, after SetupRepair has returned from the
  // modal loop.
  std::unique_ptr<TFormReindexarBd> ventana(tk::CreateForm<TFormReindexarBd>(nullptr));
  ventana->SetupRepair();
}

void Optimizar_Bases_Datos() {
  std::unique_ptr<TFormReindexarBd> ventana(tk::CreateForm<TFormReindexarBd>(nullptr));
  ventana->SetupReindex();
}

}  // namespace marvolen
