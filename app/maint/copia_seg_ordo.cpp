/*
 * Runs the window that saves the program's tables to an archive or restores them from one. The two
 * entry points at the end share Mostrar_Copia, which closes the database, shows the form on one of
 * its two pages and then tries to reopen the tables even after a failure. The form passes its
 * edits to one backup component, whose events come back as bar positions and message boxes. The
 * visible page decides which edit, bar and action apply. A save ends by writing folder and name to
 * the configuration table, from which later windows fill their edits.
 */
#include "app/maint/copia_seg_ordo.h"

#include <QString>

#include <cmath>
#include <exception>
#include <utility>

#include "app/core/avisos.h"
#include "app/core/browse_directory_dlg.h"
#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_ordo.h"
#include "app/core/util_sistema.h"
#include "app/maint/cabe_en_campo.h"
#include "app/maint/estructura_bd.h"
#include "engine/dataset/ordo_table.h"
#include "platform/format_settings.h"
#include "platform/program_clock.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/group_box.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

constexpr int32_t kAncho = 500;
constexpr int32_t kAlto = 257;

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
std::string S(const QString& texto) {
  return texto.toStdString();
}

// The archive's name and the stored F_BACKUP both take their date from here. The restore page
// rebuilds the name from that stored date, so the two must keep the same source.
tk::TDateTime Hoy() {
  return platform::ProgramDate();
}

// The archive's name for a base name: the name, a blank, the date text and
// ".bck".
std::string Nombre_Archivo(const std::string& base, tk::TDateTime fecha) {
  // FormShow uses this same format to propose an archive to restore; after a change here it would
  // propose names that earlier saves did not use.
  return base + " " + Fecha_Texto(fecha) + ".bck";
}

bool Termina_En_Separador(const std::string& carpeta) {
  return !carpeta.empty() && (carpeta.back() == '/' || carpeta.back() == '\\');
}

// The component's dialogs while the window works: the program's message box
// and the window's messages let through between blocks.
class TDialogosVentana final : public TBackupDialogs {
 public:
  void ShowError(const std::string& text) override {
    Mensaje(QString::fromUtf8(kTituloRealizar), Q(text), kAvisoError);
  }
  bool ConfirmVolume(const std::string& text) override {
    return Confirmar(QString::fromUtf8(kTituloRealizar), Q(text), false, kAvisoInformacion,
                     kBotonesAceptarCancelar);
  }
  // Without an application object there are no messages to let through, so null is simply skipped.
  void ProcessMessages() override {
    if (tk::TApplication* aplicacion = tk::Application()) aplicacion->ProcessMessages();
  }
};

// Bold is set on a copy of the edit's own font, which keeps its family and size.
tk::TEdit* EditNegrita(QWidget* parent, const char* nombre, int32_t left, int32_t top,
                       int32_t width) {
  auto* edit = new tk::TEdit(parent);
  edit->SetName(QString::fromLatin1(nombre));
  edit->SetBounds(left, top, width, 24);
  QFont fuente = edit->Font();
  fuente.setBold(true);
  edit->SetFont(fuente);
  return edit;
}

tk::TSpeedButton* BotonElegir(QWidget* parent, const char* nombre, const QString& hint,
                              int32_t left, int32_t top) {
  auto* boton = new tk::TSpeedButton(parent);
  boton->SetName(QString::fromLatin1(nombre));
  boton->SetCaption(QStringLiteral("..."));
  boton->SetHint(hint);
  boton->SetBounds(left, top, 28, 24);
  return boton;
}

// The range is 0 to 100 because BackupFileProgress passes the component's percentage straight to
// SetPosition.
tk::TProgressBar* Barra(QWidget* parent, const char* nombre, int32_t top) {
  auto* barra = new tk::TProgressBar(parent);
  barra->SetName(QString::fromLatin1(nombre));
  barra->SetBounds(12, top, 464, 18);
  barra->SetMin(0);
  barra->SetMax(100);
  return barra;
}

}  // namespace

// Codes outside 1 to 7 get the general text, so the result is never null. The literals hold
// accents, which is why the caller converts them with fromUtf8.
const char* Texto_Error_Copia(int32_t codigo) {
  switch (codigo) {
    case 1:
      return "Error, no se puede leer fichero";
    case 2:
      return "Error, no se puede escribir fichero";
    case 3:
      return "Error, no se puede leer el archivo copia de seguridad";
    case 4:
      return "Error, no se puede crear el archivo copia de seguridad";
    case 5:
      return "Error, tipo de archivo incorrecto";
    case 6:
      return "Error de compresión";
    case 7:
      return "Error, no se puede crear fichero temporal para guardar los IDs de los ficheros";
    default:
      return "Error al realizar la copia de seguridad";
  }
}

// Built on the first call and shared by reference afterwards. The names have no extension because
// Salvar turns each into a mask: "Temas" becomes "Temas.*" and takes every file of that table. A
// table missing from this list is not saved.
const std::vector<std::string>& Tablas_Copia() {
  static const std::vector<std::string> tablas = {
      "Auxiliar",  "Config",  "Examen", "HistoExamen", "Niveles", "Numeros",    "NumExamen",
      "Preguntas", "Resumen", "Temas",  "Puente",      "Clave",   "Encabezado", "Pies"};
  return tablas;
}

TFormCopiaSegOrdo::TFormCopiaSegOrdo(QWidget* owner)
    : tFormBase(owner), dialogos_(std::make_unique<TDialogosVentana>()) {
  SetName(QStringLiteral("FormCopiaSegOrdo"));
  SetCaption(QStringLiteral("Copias de Seguridad"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(kAncho, kAlto);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  SetFont(fuente);
  SetShowHint(true);

  pcCopiasSeguridad = new tk::TPageControl(this);
  pcCopiasSeguridad->SetName(QStringLiteral("pcCopiasSeguridad"));
  // The pages take 257 - 52 = 205 of the height. The buttons start at 257 - 42 = 215, outside both
  // pages, so one pair serves both.
  pcCopiasSeguridad->SetBounds(0, 0, kAncho, kAlto - 52);
  // Mostrar_Copia picks the page before showing the window. With no tabs to click, EnSalvar can be
  // asked at any moment of a run and give the same answer.
  pcCopiasSeguridad->SetTabsVisible(false);
  tsSalvar = new tk::TTabSheet(pcCopiasSeguridad);
  tsSalvar->SetName(QStringLiteral("tsSalvar"));
  tsSalvar->SetCaption(QStringLiteral("Salvar"));
  tsRestaurar = new tk::TTabSheet(pcCopiasSeguridad);
  tsRestaurar->SetName(QStringLiteral("tsRestaurar"));
  tsRestaurar->SetCaption(QStringLiteral("Restaurar"));

  gbCarpetaDestino = new tk::TGroupBox(tsSalvar);
  gbCarpetaDestino->SetName(QStringLiteral("gbCarpetaDestino"));
  gbCarpetaDestino->SetCaption(QStringLiteral("Carpeta de destino"));
  gbCarpetaDestino->SetBounds(12, 8, 464, 58);
  EditCarpetaDestino = EditNegrita(gbCarpetaDestino, "EditCarpetaDestino", 10, 22, 408);
  BtnSelCarpeta = BotonElegir(gbCarpetaDestino, "BtnSelCarpeta",
                              QStringLiteral("Seleccionar carpeta"), 424, 22);
  Label1 = new tk::TLabel(tsSalvar);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("Nombre del fichero de copia de seguridad"));
  Label1->SetBounds(14, 78, 400, 18);
  EditNomFichero = EditNegrita(tsSalvar, "EditNomFichero", 12, 98, 464);
  BarraSalvar = Barra(tsSalvar, "BarraSalvar", 150);

  gbFicheroOrigen = new tk::TGroupBox(tsRestaurar);
  gbFicheroOrigen->SetName(QStringLiteral("gbFicheroOrigen"));
  gbFicheroOrigen->SetCaption(QStringLiteral("Fichero origen"));
  gbFicheroOrigen->SetBounds(12, 8, 464, 58);
  EditFicheroOrigen = EditNegrita(gbFicheroOrigen, "EditFicheroOrigen", 10, 22, 408);
  BtnSelFichero =
      BotonElegir(gbFicheroOrigen, "BtnSelFichero", QStringLiteral("Seleccionar fichero"), 424, 22);
  BarraRestaurar = Barra(tsRestaurar, "BarraRestaurar", 150);

  BtnAceptar = new tk::TButton(this);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
  BtnAceptar->SetHint(QStringLiteral("Aceptar los datos y cerrar el diálogo"));
  BtnAceptar->SetBounds(150, kAlto - 42, 96, 30);
  BtnAceptar->SetDefault(true);
  // Stays disabled until Actualizar_Boton_Aceptar finds a text in the visible page's edit, so that
  // an empty path does not reach the component.
  BtnAceptar->SetEnabled(false);
  BtnCancelar = new tk::TButton(this);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetHint(QStringLiteral("Abandonar el diálogo sin hacer nada"));
  BtnCancelar->SetBounds(256, kAlto - 42, 96, 30);
  BtnCancelar->SetCancel(true);
  // Cancelar has no click handler; its modal result is what ends ShowModal.
  BtnCancelar->SetModalResult(tk::mrCancel);

  // Starting values only: Salvar and Restaurar set again the ones their run depends on, and Salvar
  // turns SaveFileID on.
  BackupFile.SetBackupMode(bmAll);
  BackupFile.CompressionLevel = clMax;
  BackupFile.RestoreMode = rmAll;
  BackupFile.MaxSize = 0;
  BackupFile.SetArchiveFlag = false;
  BackupFile.RestoreFullPath = false;
  BackupFile.SaveFileID = false;
  // The component receives a bare pointer while dialogos_ keeps the ownership, so the object has
  // to live as long as the component may use it.
  BackupFile.SetDialogs(dialogos_.get());
  // The three callbacks capture this, so the component must not run once the form is gone.
  BackupFile.OnProgress = [this](TBackupFile& s, const std::string& f, TPercentage p, bool& c) {
    BackupFileProgress(s, f, p, c);
  };
  BackupFile.OnError = [this](TBackupFile& s, int32_t e, const std::string& t) {
    BackupFileError(s, e, t);
  };
  BackupFile.OnNeedDisk = [this](TBackupFile& s, uint16_t d, bool& c) {
    BackupFileNeedDisk(s, d, c);
  };

  DlgSelFichero = new tk::TOpenDialog(this);
  DlgSelFichero->setObjectName(QStringLiteral("DlgSelFichero"));
  DlgSelFichero->SetTitle(QStringLiteral("Seleccionar Fichero"));
  DlgSelFichero->SetFilter(QStringLiteral("Ficheros de copia de seguridad (*.bck)|*.bck"));
  // These checks cover only a file picked in the dialog; a path typed in the edit is first tested
  // by Restore.
  DlgSelFichero->SetOptions(tk::ofHideReadOnly | tk::ofNoChangeDir | tk::ofPathMustExist |
                            tk::ofFileMustExist);
  DlgSelCarpeta = new TdfsBrowseDirectoryDlg(this);
  DlgSelCarpeta->setObjectName(QStringLiteral("DlgSelCarpeta"));
  DlgSelCarpeta->SetRoot(idDrives);
  DlgSelCarpeta->SetCaption(QString::fromUtf8(kTituloSalvar));
  DlgSelCarpeta->SetTitle(
      QStringLiteral("Seleccionar la carpeta donde se guardará la copia de seguridad"));
  DlgSelCarpeta->SetStatusText(
      QStringLiteral("Seleccionar la carpeta donde se guardará la copia de seguridad"));
  DlgSelCarpeta->SetShowSelectionInStatus(false);

  EditCarpetaDestino->OnChange = [this](tk::TObject*) { Actualizar_Boton_Aceptar(); };
  EditFicheroOrigen->OnChange = [this](tk::TObject*) { Actualizar_Boton_Aceptar(); };
  EditNomFichero->OnChange = [this](tk::TObject* s) { EditNomFicheroChange(s); };
  BtnSelCarpeta->OnClick = [this](tk::TObject* s) { BtnSelCarpetaClick(s); };
  BtnSelFichero->OnClick = [this](tk::TObject* s) { BtnSelFicheroClick(s); };
  BtnAceptar->OnClick = [this](tk::TObject* s) { BtnAceptarClick(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
}

TFormCopiaSegOrdo::~TFormCopiaSegOrdo() = default;

bool TFormCopiaSegOrdo::EnSalvar() const {
  return pcCopiasSeguridad->ActivePage() == tsSalvar;
}

// Fills only the edits of the page already chosen. The proposed archive is plain concatenation: a
// stored folder "D:/copias/" and the name "curso" give "D:/copias/curso", a blank, the date text
// and ".bck". That works because Salvar makes the folder end in a separator before it is stored.
void TFormCopiaSegOrdo::FormShow(tk::TObject*) {
  const bool carpeta = !Config_CARPETA_BACKUP.empty();
  const bool nombre = !Config_NOMBRE_BACKUP.empty();
  if (EnSalvar()) {
    if (carpeta) EditCarpetaDestino->SetText(Q(Config_CARPETA_BACKUP));
    // Filling the name edit also makes Fichero.
    if (nombre) EditNomFichero->SetText(Q(Config_NOMBRE_BACKUP));
  } else if (carpeta && nombre && Config_F_BACKUP != 0) {
    // Without the date of a completed save there is no archive to propose.
    EditFicheroOrigen->SetText(
        Q(Config_CARPETA_BACKUP + Nombre_Archivo(Config_NOMBRE_BACKUP, Config_F_BACKUP)));
  }
  // Needed when nothing was filled above, since then no change event has set the button.
  Actualizar_Boton_Aceptar();
}

// A save asks only for a folder. The name edit does not count, because an archive can be named by
// its date alone.
void TFormCopiaSegOrdo::Actualizar_Boton_Aceptar() {
  BtnAceptar->SetEnabled(EnSalvar() ? !EditCarpetaDestino->Text().isEmpty()
                                    : !EditFicheroOrigen->Text().isEmpty());
}

// Keeps Fichero in step with the edit. An emptied edit still gives a blank, the date and ".bck",
// so the fallback in Salvar serves only when this handler never ran.
void TFormCopiaSegOrdo::EditNomFicheroChange(tk::TObject*) {
  Fichero = Nombre_Archivo(S(EditNomFichero->Text()), Hoy());
}

void TFormCopiaSegOrdo::BtnSelCarpetaClick(tk::TObject*) {
  // No drive letters here: the picker starts at the program's folder.
  DlgSelCarpeta->SetSelection(Q(Carpeta_Base()));
  // A cancelled picker leaves the edit as it was. A chosen folder goes in through the edit, whose
  // change event then updates Aceptar.
  if (DlgSelCarpeta->Execute()) EditCarpetaDestino->SetText(DlgSelCarpeta->Selection());
}

void TFormCopiaSegOrdo::BtnSelFicheroClick(tk::TObject*) {
  DlgSelFichero->SetInitialDir(Q(Carpeta_Base()));
  if (DlgSelFichero->Execute()) EditFicheroOrigen->SetText(DlgSelFichero->FileName());
}

void TFormCopiaSegOrdo::BtnAceptarClick(tk::TObject*) {
  if (EnSalvar())
    Salvar();
  else
    Restaurar();
  // Reached after a reported failure or a declined restore as well: the user has had the answer by
  // then, and Mostrar_Copia does not look at the result.
  SetModalResult(tk::mrOk);
}

void TFormCopiaSegOrdo::Salvar() {
  std::vector<std::string> mascaras;
  // NumTablas can limit the save to the first names of Tablas, and the minimum keeps the loop
  // inside the vector. From Mostrar_Copia both are 14; a count of zero or less gives no masks.
  const int32_t cuenta = std::min<int32_t>(NumTablas, static_cast<int32_t>(Tablas.size()));
  for (int32_t i = 0; i < cuenta; ++i)
    mascaras.push_back(Unir_Camino(Carpeta, Tablas[static_cast<size_t>(i)] + ".*"));
  BackupFile.MaxSize = 0;
  BackupFile.SetBackupMode(bmAll);
  BackupFile.CompressionLevel = clMax;
  BackupFile.SaveFileID = true;
  // Folder and Fichero are joined as plain text below, so "D:/copias" must become "D:/copias/".
  // The edit itself is changed because Guardar_Configuracion reads it again, and FormShow relies
  // on the stored separator.
  if (!Termina_En_Separador(S(EditCarpetaDestino->Text())))
    EditCarpetaDestino->SetText(EditCarpetaDestino->Text() + u'/');
  // A name never typed still names the archive by its date.
  if (Fichero.empty()) Fichero = Nombre_Archivo(S(EditNomFichero->Text()), Hoy());
  // Stays false unless Backup returns true, so a raised error takes the same path as a reported
  // one.
  bool hecha = false;
  try {
    hecha = BackupFile.Backup(mascaras, S(EditCarpetaDestino->Text()) + Fichero);
  } catch (const EBackupError& error) {
    // A write the component reports by raising is a failed save like any
    // other: its text, then the window's result, and the row below.
    BackupFileError(BackupFile, error.Code(), error.what());
  }
  if (hecha)
    Mensaje(QString::fromUtf8(kTituloSalvar), QString::fromUtf8(kTextoCopiaRealizada),
            kAvisoInformacion);
  else
    Mensaje(QString::fromUtf8(kTituloSalvar), QString::fromUtf8(kTextoErrorSalvar), kAvisoError);
  // Called after a failed save too: the folder and name typed are still kept, and only the date
  // depends on hecha.
  Guardar_Configuracion(hecha);
}

// Works on one row, appended when the table is empty and edited otherwise. F_BACKUP changes only
// after a completed save, because FormShow takes a zero date as having no archive to propose.
void TFormCopiaSegOrdo::Guardar_Configuracion(bool copiaHecha) {
  ordo::TOrdoTable& config = *FormDatos->TblConfig;
  {
    // Mostrar_Copia has closed the database, so the table is opened just for this block. The guard
    // goes out of scope before Leer_Configuracion runs.
    TTablaAbierta abierta(config);
    const std::string carpeta = S(EditCarpetaDestino->Text());
    const std::string nombre = S(EditNomFichero->Text());
    tk::TField* campoCarpeta = config.FieldByName("CARPETA_BACKUP");
    tk::TField* campoNombre = config.FieldByName("NOMBRE_BACKUP");
    // Folder and name are stored together or not at all, as together they locate the archive: a
    // new folder beside an old name would point to a file that was never written. Both are checked
    // before the row enters edit mode.
    const bool caben = Cabe_En_Campo(campoCarpeta, carpeta) && Cabe_En_Campo(campoNombre, nombre);
    if (config.IsEmpty())
      config.Append();
    else
      config.Edit();
    if (copiaHecha) config.FieldByName("F_BACKUP")->SetAsDateTime(Hoy());
    if (caben) {
      campoNombre->SetAsString(nombre);
      campoCarpeta->SetAsString(carpeta);
    }
    config.Post();
    // Shown after Post, so the row is not left in edit mode while the message box waits for the
    // user.
    if (!caben)
      Mensaje(QString::fromUtf8(kTituloConfiguracion), QString::fromUtf8(kTextoDemasiadoLargo),
              kAvisoAtencion);
  }
  // FormShow reads the Config_ variables and not the table, so the new row has to be read back for
  // the next window to propose it.
  Leer_Configuracion();
}

// Asks first because the restored files replace the current tables in Carpeta; any answer but yes
// returns before the component is touched.
void TFormCopiaSegOrdo::Restaurar() {
  if (!Confirmar(QString::fromUtf8(kTituloRestaurar), QString::fromUtf8(kTextoSobreescribir), false,
                 kAvisoConfirmacion, kBotonesSiNo))
    return;
  BackupFile.RestoreMode = rmAll;
  BackupFile.RestoreFullPath = false;
  if (BackupFile.Restore(S(EditFicheroOrigen->Text()), Carpeta))
    Mensaje(QString::fromUtf8(kTituloRestaurar), QString::fromUtf8(kTextoCopiaRestaurada),
            kAvisoInformacion);
  else
    Mensaje(QString::fromUtf8(kTituloRestaurar), QString::fromUtf8(kTextoErrorRestaurar),
            kAvisoError);
}

// One handler serves both kinds of run and moves the bar of the visible page. The last argument is
// left as it came, so nothing here interrupts a run.
void TFormCopiaSegOrdo::BackupFileProgress(TBackupFile&, const std::string&, TPercentage percent,
                                           bool&) {
  (EnSalvar() ? BarraSalvar : BarraRestaurar)->SetPosition(percent);
}

// Shows the window's own wording for the code and ignores the component's text. Salvar also calls
// it directly for a raised error, so both ways of failing read the same.
void TFormCopiaSegOrdo::BackupFileError(TBackupFile&, int32_t error, const std::string&) {
  Mensaje(QString::fromUtf8(kTituloRealizar), QString::fromUtf8(Texto_Error_Copia(error)),
          kAvisoError);
}

// The answer travels back to the component through doContinue: accepting goes on with the next
// disk, cancelling does not.
void TFormCopiaSegOrdo::BackupFileNeedDisk(TBackupFile&, uint16_t, bool& doContinue) {
  doContinue = Confirmar(QString::fromUtf8(kTituloRealizar), QString::fromUtf8(kTextoDisquete),
                         false, kAvisoInformacion, kBotonesAceptarCancelar);
}

// ---- The main window's actions ----------------------------------------------

namespace {

// The exam tables are opened only in the exam generation mode, and after the general ones.
void Reabrir_Tablas() {
  FormDatos->Abrir_Tablas();
  if (Modo_Actual == kModoGenExamen) FormDatos->Abrir_Tablas_Examen();
}

// Shows the window on one page; the tables are reopened afterwards on every
// path (after a restore, once the structure upgrade ran).
void Mostrar_Copia(bool salvar) {
  // The component reads and replaces the table files on disk, so the database is closed before any
  // of that starts.
  FormDatos->Cerrar_Base_Datos();
  const std::string carpeta = FormDatos->DbVudidor->GetDirectory();
  // Holds the first exception until the reopening below has been tried; letting it escape at once
  // would leave the program with its tables closed.
  std::exception_ptr fallo;
  try {
    // The mask takes three-character extensions ending in K. A file such as "Temas.ABK" would
    // otherwise match the save's "Temas.*" and enter the archive.
    if (salvar) Borrar_Ficheros(carpeta, "*.??K", false);
    // Created without an owner, so the pointer frees the window, and does so at the end of this
    // block, before the upgrade and the reopening.
    std::unique_ptr<TFormCopiaSegOrdo> ventana(tk::CreateForm<TFormCopiaSegOrdo>(nullptr));
    ventana->SetCaption(QString::fromUtf8(salvar ? kTituloSalvarVentana : kTituloRestaurarVentana));
    // Page, folder and tables must be set before ShowModal: FormShow reads the page as the window
    // appears, and Salvar and Restaurar read the rest.
    ventana->pcCopiasSeguridad->SetActivePage(salvar ? ventana->tsSalvar : ventana->tsRestaurar);
    ventana->Carpeta = carpeta;
    if (salvar) {
      ventana->Tablas = Tablas_Copia();
      ventana->NumTablas = static_cast<int32_t>(ventana->Tablas.size());
    }
    ventana->ShowModal();
  } catch (...) {
    fallo = std::current_exception();
  }
  try {
    // An archive may bring back tables with an older structure, so the upgrade comes before they
    // are opened. It also runs when the restore was cancelled or failed.
    if (!salvar) UpgradeDatabaseStructure(carpeta, true, true);
    Reabrir_Tablas();
  } catch (...) {
    // An error here is kept only if the window raised none; the earlier one is the more useful to
    // the caller.
    if (!fallo) fallo = std::current_exception();
  }
  if (fallo) std::rethrow_exception(fallo);
}

}  // namespace

void Hacer_Copia_Seguridad() {
  Mostrar_Copia(true);
}

void Recuperar_Copia_Seguridad() {
  Mostrar_Copia(false);
}

}  // namespace marvolen
