/*
 * Brings the tables of a data folder up to the structure versions the program expects, with a copy
 * of the files to fall back on. UpgradeDatabaseStructure passes the folder to Ejecutar, which
 * recovers an interrupted restore, upgrades the engine's file format and looks for outdated
 * tables, stopping there if it finds none. Otherwise it shows the progress window, copies the
 * files, runs the migrations and puts the copy back if a table failed. The steps share one static
 * TEstado with the folder, table object, window and error flags, so runs must not overlap.
 */
#include "app/maint/estructura_bd.h"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/esquema.h"
#include "app/core/excepcion.h"
#include "app/core/shell_file_op.h"
#include "app/core/util_sistema.h"
#include "app/maint/restore_staging.h"
#include "engine/dataset/ordo_restructure.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/clock.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/screen.h"

namespace marvolen {

namespace {

struct TCampoNuevo {
  const char* Nombre;
  tk::TFieldType Tipo;
};

// One step of a table's migration: applies to files below its version.
struct TPasoMigracion {
  uint16_t Version;
  std::vector<TCampoNuevo> Campos;
  // Indexes made (or remade, when one of that name exists) by the step.
  std::vector<TIndiceEsquema> Indices;
};

struct TMigracion {
  int32_t Indice;  // in the checked tables
  std::vector<TPasoMigracion> Pasos;
};

// The checked tables, in the order of the flags.
constexpr std::array<const char*, kTablasComprobadas> kTablas = {
    "Config", "Niveles", "Preguntas", "Temas",   "Auxiliar", "Examen",
    "HistoExamen", "Numeros", "NumExamen", "Resumen", "Puente", "Clave"};

// The first number of each entry is a position in kTablas: 2 is Preguntas, 5 Examen, 10 Puente and
// 6 HistoExamen. Reordering kTablas would send these steps to the wrong tables. Steps are listed
// by rising version and are applied in that order.
const std::vector<TMigracion>& Migraciones() {
  using tk::ftAutoInc;
  using tk::ftInteger;
  using tk::ftMemo;
  static const std::vector<TMigracion> migraciones = {
      {2,
       {{2, {{"ORDEN", ftInteger}}, {}},
        {3, {{"CODTEMA", ftInteger}}, {}},
        // The questions of a topic are ranged on CODTEMA.
        {4, {}, {{"Orden_Tema", "CODTEMA", {}}, {"Codigo", "CODIGO", {}}}}}},
      {5,
       {{2, {{"NUMPREGUNTA", ftInteger}, {"CODTEMA", ftInteger}, {"CODNIVEL", ftInteger}}, {}},
        {3, {{"ENCABEZADO", ftInteger}}, {}},
        {4, {{"PIE", ftInteger}}, {}},
        {5, {{"M_ENCABEZADO", ftMemo}, {"M_PIE", ftMemo}}, {}},
        // The exam is filled and printed in the order of INDICE.
        {6, {{"INDICE", ftInteger}}, {{"Orden_Indice", "INDICE", {}}}}}},
      {10,
       {{2, {{"NUMPREGUNTA", ftInteger}, {"CODTEMA", ftInteger}, {"CODIGO", ftAutoInc}}, {}}}},
      {6,
       {{3, {{"NUMPREGUNTA", ftInteger}, {"CODTEMA", ftInteger}, {"CODNIVEL", ftInteger}}, {}},
        {4, {{"ENCABEZADO", ftInteger}}, {}},
        {5, {{"CODIGO", ftInteger}}, {}},
        {6, {{"PIE", ftInteger}}, {}},
        {7, {{"M_ENCABEZADO", ftMemo}, {"M_PIE", ftMemo}}, {}},
        // The recover window prints through "Orden_Tema_Nivel".
        {8,
         {},
         {{"Orden_Tema_Nivel", "TEMA;NIVEL", tk::TIndexOptions{tk::ixCaseInsensitive}},
          {"Descripcion_Fecha", "DESCRIPCION;FECHA", {}}}}}},
  };
  return migraciones;
}

// ---- State of one run ---------------------------------------------------------
struct TEstado {
  std::string Carpeta;
  // Exists only while Ejecutar runs; the migration functions use it without checking for null.
  std::unique_ptr<ordo::TOrdoTable> StructureTable;
  // Borrowed from Ejecutar, which owns the window. Null when no window is up.
  TFormEstructuraBd* Ventana = nullptr;
  // Kept after the run so that UpgradeErrors can report which tables failed.
  TBanderasTablas Errores{};
};

TEstado& Estado() {
  static TEstado estado;
  return estado;
}

TObservadorEstructura& Observador() {
  static TObservadorEstructura observador;
  return observador;
}

// Lets the window repaint during the long work, which runs on the same thread. Does nothing
// without an application object.
void Procesar_Mensajes() {
  if (tk::TApplication* aplicacion = tk::Application()) aplicacion->ProcessMessages();
}

// Called once the window is shown and again after each altered table, so an observer can look at
// the window in mid-run.
void Observar() {
  if (Observador() && Estado().Ventana != nullptr) Observador()(Estado().Ventana);
}

std::string Formato(const char* plantilla, const std::string& a, const std::string& b = {}) {
  std::string texto = plantilla;
  size_t at = texto.find("%s");
  if (at != std::string::npos) {
    texto.replace(at, 2, a);
    // The second search starts after the inserted text, so a "%s" inside a path is not taken for
    // the second mark. With "%s to %s", "C:/a" and "T", it starts at 4 and gives "C:/a to T".
    at = texto.find("%s", at + a.size());
    if (at != std::string::npos) texto.replace(at, 2, b);
  }
  return texto;
}

// ---- Files --------------------------------------------------------------------
std::vector<std::string> Ficheros(const std::string& carpeta) {
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, Unir_Camino(carpeta, "*"));
  std::vector<std::string> nombres;
  for (const platform::TDiskEntry& entry : entries)
    if (entry.Kind == platform::TDiskEntryKind::File) nombres.push_back(entry.Name);
  return nombres;
}

int64_t Tamano(const std::string& fichero) {
  // The error_code form does not throw for a missing file; the caller gets -1 instead.
  std::error_code error;
  const auto size = std::filesystem::file_size(fichero, error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool Iguales(const std::string& a, const std::string& b) {
  const int64_t size = Tamano(a);
  // The sign is tested first because two unreadable files would both give -1 and pass as equal.
  if (size < 0 || size != Tamano(b)) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  // Reads blocks of 65536 bytes. For 100000 bytes the second read returns 34464 from each file and
  // sets end of file, which ends the loop. A read error stops it without end of file, so the final
  // test returns false.
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

// Copies every file of the folder into the copy's folder and checks that
// each arrived whole (same size); false when any did not.
bool Copia_Comprobada(const std::string& origen, const std::string& destino) {
  // Listed before copying, so the check covers what the folder held at the start.
  const std::vector<std::string> nombres = Ficheros(origen);
  if (!Copiar_Ficheros(origen, "*", destino)) return false;
  for (const std::string& nombre : nombres) {
    const int64_t size = Tamano(Unir_Camino(origen, nombre));
    if (size < 0 || size != Tamano(Unir_Camino(destino, nombre))) return false;
  }
  return true;
}

// Puts back from the copy every file that differs from it; true when every
// file of the folder equals its copy afterwards. Files equal to their copy
// are not touched (another process may hold them open).
bool Restaurar_Copia(const std::string& copia, const std::string& carpeta) {
  bool correcta = true;
  for (const std::string& nombre : Ficheros(copia)) {
    const std::string origen = Unir_Camino(copia, nombre);
    const std::string destino = Unir_Camino(carpeta, nombre);
    if (Iguales(origen, destino)) continue;
    // Compares the contents again after copying. A failure is remembered but the loop goes on, so
    // as many files as possible are put back.
    if (!CopiarFichero(origen, destino) || !Iguales(origen, destino)) correcta = false;
  }
  return correcta;
}

// ---- Migrations -----------------------------------------------------------------
void AlterTableKeepingProperties(uint16_t version) {
  ordo::TOrdoTable& tabla = *Estado().StructureTable;
  tabla.Open();
  uint16_t idioma = 0;
  uint16_t orden = 0;
  uint16_t bloque = 0;
  bool cifrada = false;
  std::string clave;
  int32_t autoinc = 0;
  std::string descripcion;
  try {
    idioma = tabla.GetLanguageID();
    orden = tabla.GetSortID();
    bloque = tabla.GetBlobBlockSize();
    cifrada = tabla.GetEncrypted();
    clave = tabla.GetTablePassword();
    autoinc = tabla.GetLastAutoIncValue();
    descripcion = tabla.GetDescription();
  } catch (...) {
    tabla.Close();
    throw;
  }
  tabla.Close();
  tabla.AlterTable(idioma, orden, version, /*userMinorVersion=*/0, cifrada, clave, descripcion,
                   bloque, autoinc, /*noBackup=*/true);
  Observar();
  Procesar_Mensajes();
}

// Lets no error out: a failed close is ignored, and a failed repair is reported with the table's
// name. Migrar can then go on to the next table.
void RepairUpgradeTable() {
  ordo::TOrdoTable& tabla = *Estado().StructureTable;
  try {
    tabla.Close();
  } catch (...) {
  }
  try {
    tabla.RepairTable(false);
  } catch (...) {
    std::string nombre(platform::NameOf(tabla.GetTableName()));
    Excepcion.Tratar_Error(std::current_exception(), kTextoReparar + nombre);
  }
  tabla.SetTableName("");
}

// An index of the same name is removed first, so the list never holds two and the step's fields
// and options win.
void Agregar_Indice(ordo::TRestructureIndexDefs& indices, const TIndiceEsquema& indice) {
  const int32_t at = indices.IndexOf(indice.Nombre);
  if (at >= 0) indices.Delete(at);
  indices.Add(indice.Nombre, indice.Campos, indice.Opciones, 0);
}

// Collects the fields and indexes of the pending steps and applies them in a single AlterTable
// straight to the expected version. An error sets the table's flag and stays here, so the other
// tables still get their turn; Ejecutar decides afterwards about restoring.
void Migrar(const TMigracion& migracion) {
  TEstado& estado = Estado();
  ordo::TOrdoTable& tabla = *estado.StructureTable;
  const int32_t indice = migracion.Indice;
  const uint16_t destino = VersionEsperada(indice);
  try {
    tabla.SetTableName(Unir_Camino(estado.Carpeta, TableFileName(indice)));
    const uint16_t version = tabla.GetUserMajorVersion();
    // CountOutdatedTables also flags a table newer than expected; such a table is left unchanged
    // here.
    if (version < destino) {
      // Loads the current definitions, so the steps add to what the table has instead of starting
      // from empty lists.
      tabla.FieldDefs().Update();
      tabla.RestructureFieldDefs().Update();
      tabla.RestructureIndexDefs().Update();
      ordo::TRestructureFieldDefs& campos = tabla.RestructureFieldDefs();
      for (const TPasoMigracion& paso : migracion.Pasos) {
        // A Preguntas table at version 3 skips steps 2 and 3 and runs only step 4, which makes the
        // two indexes.
        if (paso.Version <= version) continue;
        for (const TCampoNuevo& campo : paso.Campos)
          campos.Add(campo.Nombre, campo.Tipo, 0, false, "", "", "", "", 0,
                     campos.GetCount() + 1);
        for (const TIndiceEsquema& nuevo : paso.Indices)
          Agregar_Indice(tabla.RestructureIndexDefs(), nuevo);
      }
      AlterTableKeepingProperties(destino);
    }
  } catch (...) {
    estado.Errores[static_cast<size_t>(indice)] = true;
    RepairUpgradeTable();
  }
  // Advances after success and failure alike, since the bar counts tables tried.
  if (estado.Ventana != nullptr) estado.Ventana->BarraProgreso->StepBy(1);
}

// Restores the screen cursor on every path out.
class TCursorEspera {
 public:
  TCursorEspera() : previo_(tk::Screen().Cursor()) { tk::Screen().SetCursor(tk::crSQLWait); }
  ~TCursorEspera() { tk::Screen().SetCursor(previo_); }
  TCursorEspera(const TCursorEspera&) = delete;
  TCursorEspera& operator=(const TCursorEspera&) = delete;

 private:
  tk::TCursor previo_;
};

class EEstructura : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Ejecutar(const std::string& carpeta) {
  TEstado& estado = Estado();
  estado.Carpeta = carpeta;
  // A restore killed inside its commit left the tables half replaced: its
  // note finishes or undoes it before any table is read.
  TRestoreStaging::Recover(Unir_Camino(carpeta, ""));
  // The copy goes into the temporary folder, so when that is the folder being upgraded no copy is
  // made, and a failure cannot be undone.
  const bool conCopia = !platform::SameFileName(Unir_Camino(carpeta, ""),
                                                Unir_Camino(Carpeta_Temporal(), ""));
  // Comes before the version check and the copy, so the copy holds files already in the current
  // engine format.
  UpgradeEngineTables(carpeta);

  estado.StructureTable = std::make_unique<ordo::TOrdoTable>(nullptr);
  // Frees the table on each way out, including the early return below. Declared before the
  // window's guard, it runs after it.
  struct TLiberar {
    ~TLiberar() { Estado().StructureTable.reset(); }
  } liberar;
  estado.StructureTable->SetExclusive(true);
  TBanderasTablas desfasadas{};
  if (CountOutdatedTables(carpeta, desfasadas) == 0) return;
  int32_t cuenta = 0;
  for (bool b : desfasadas) cuenta += b ? 1 : 0;

  std::unique_ptr<TFormEstructuraBd> ventana(new TFormEstructuraBd(nullptr));
  ventana->DoCreate();
  estado.Ventana = ventana.get();
  // The order matters: the shared pointer is cleared first so nothing reaches a dying window, and
  // the busy flag is dropped before Close, which FormCloseQuery would otherwise refuse.
  struct TCerrar {
    std::unique_ptr<TFormEstructuraBd>& ventana;
    ~TCerrar() {
      Estado().Ventana = nullptr;
      ventana->SetOcupado(false);
      ventana->Close();
      ventana.reset();
    }
  } cerrar{ventana};
  ventana->SetCursor(tk::crSQLWait);
  ventana->BarraProgreso->SetMin(0);
  ventana->BarraProgreso->SetPosition(0);
  ventana->BarraProgreso->SetMax(cuenta);
  ventana->Show();
  Procesar_Mensajes();
  Observar();

  const std::string temporal = Carpeta_Temporal();
  bool copiaHecha = false;
  // Holds an error until the restore and clean-up below have been dealt with.
  std::exception_ptr fallo;
  estado.Errores = {};
  try {
    if (conCopia) {
      // An earlier copy that could not be moved aside is left as it is.
      const TPreparacionTemporal preparacion = Preparar_Carpeta_Temporal();
      if (!preparacion.Correcta) throw EEstructura(Formato(kTextoCopiaFallida, carpeta, temporal));
      if (!Copia_Comprobada(carpeta, temporal)) {
        // Removes the partial copy. No table has been migrated yet, so there is nothing to
        // restore.
        Borrar_Carpeta_Temporal();
        throw EEstructura(Formato(kTextoCopiaFallida, carpeta, temporal));
      }
      copiaHecha = true;
    }
    for (const TMigracion& migracion : Migraciones())
      if (desfasadas[static_cast<size_t>(migracion.Indice)]) Migrar(migracion);
    // Also reached when a table failed, because Migrar keeps its errors to itself; skipped when
    // the copy failed.
    Borrar_Ficheros(carpeta, "*.??K", false);
    // Fills the bar even if a flagged table had no migration to step it.
    ventana->BarraProgreso->SetPosition(ventana->BarraProgreso->Max());
  } catch (...) {
    fallo = std::current_exception();
  }

  bool algunError = false;
  for (bool b : estado.Errores) algunError = algunError || b;
  bool restaurada = false;
  if (algunError) {
    // One failed table brings back the whole folder, including tables that migrated well, so the
    // set stays at one state. Without a complete copy nothing is put back.
    restaurada = copiaHecha && Restaurar_Copia(temporal, carpeta);
    std::string texto = kTextoErrorEstructura;
    if (copiaHecha && !restaurada) texto += "\r" + Formato(kTextoCopiaConservada, temporal);
    Mensaje(QStringLiteral("Error"), QString::fromStdString(texto), kAvisoError);
    Procesar_Mensajes();
  } else if (!fallo) {
    tk::Delay(kEsperaEstructuraMs);
  }
  // The copy is kept only when a table failed and the restore was not complete, since it is then
  // the one good set; the message above names its folder.
  if (copiaHecha && (!algunError || restaurada)) Borrar_Carpeta_Temporal();
  if (fallo) std::rethrow_exception(fallo);
}

}  // namespace

std::string TableFileName(int32_t index) {
  if (index < 0 || index >= kTablasComprobadas) return "";
  return Tabla_Esquema(kTablas[static_cast<size_t>(index)]).Fichero;
}

uint16_t VersionEsperada(int32_t index) {
  if (index < 0 || index >= kTablasComprobadas) return 0;
  return Tabla_Esquema(kTablas[static_cast<size_t>(index)]).Version;
}

// Reads the number at the start of the text: "5.30 b" gives 5.3. Empty text or text without a
// leading number gives -1, which ranks below any real version.
double Numero_Version(const std::string& texto) {
  if (texto.empty()) return -1;
  char* end = nullptr;
  const double valor = std::strtod(texto.c_str(), &end);
  if (end == texto.c_str()) return -1;
  return valor;
}

// Opens each data file with its own table object and upgrades those in an older format. An error
// leaves at once, so the remaining files and the deletions below are skipped.
void UpgradeEngineTables(const std::string& carpeta) {
  TCursorEspera cursor;
  std::vector<std::string> nombres;
  platform::GetDiskFileNames(nombres, Unir_Camino(carpeta, "*.DAT"), true);
  for (const std::string& nombre : nombres) {
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetTableName(Unir_Camino(carpeta, nombre));
    if (Numero_Version(tabla.GetVersion()) < kVersionFormatoActual) tabla.UpgradeTable();
  }
  for (const char* mascara : {"*.DUP", "*.IUP", "*.BUP"}) Borrar_Ficheros(carpeta, mascara, false);
}

// Resets the flags, then compares each checked table's stored version with the schema's. The test
// is for difference, so a newer table counts as well.
int32_t CountOutdatedTables(const std::string& carpeta, TBanderasTablas& banderas) {
  banderas = {};
  int32_t cuenta = 0;
  ordo::TOrdoTable tabla(nullptr);
  for (int32_t i = 0; i < kTablasComprobadas; ++i) {
    try {
      tabla.SetTableName(Unir_Camino(carpeta, TableFileName(i)));
      if (tabla.GetUserMajorVersion() != VersionEsperada(i)) {
        banderas[static_cast<size_t>(i)] = true;
        ++cuenta;
      }
    } catch (...) {
      // A table that cannot be read (a missing file) is not counted.
    }
  }
  return cuenta;
}

// Errors end here and do not reach the caller: showError chooses between Tratar_Error and
// Registrar_Error. The unnamed flag has no effect. Failed tables are read through UpgradeErrors.
void UpgradeDatabaseStructure(const std::string& carpeta, bool, bool showError) {
  try {
    Ejecutar(carpeta);
  } catch (const std::exception& error) {
    if (showError)
      Excepcion.Tratar_Error(std::current_exception(), error.what());
    else
      Excepcion.Registrar_Error(std::current_exception(), error.what());
  } catch (...) {
    if (showError)
      Excepcion.Tratar_Error(std::current_exception(), "");
    else
      Excepcion.Registrar_Error(std::current_exception(), "");
  }
}

// A reference to the shared flags, which a later run overwrites; copy it to keep the result.
const TBanderasTablas& UpgradeErrors() { return Estado().Errores; }

// Returns the previous observer so that the caller can put it back.
TObservadorEstructura SetObservadorEstructura(TObservadorEstructura observador) {
  return std::exchange(Observador(), std::move(observador));
}

// ---- The progress window ------------------------------------------------------------
TFormEstructuraBd::TFormEstructuraBd(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormEstructuraBd"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons({});
  SetPosition(tk::poScreenCenter);
  SetClientSize(547, 166);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  SetFont(fuente);

  PanelInfoExt = new tk::TPanel(this);
  PanelInfoExt->SetName(QStringLiteral("PanelInfoExt"));
  PanelInfoExt->SetAlign(tk::alClient);
  PanelInfoExt->SetBorderWidth(8);
  PanelInfoExt->SetBevelOuter(tk::bvNone);

  PanelInfo = new tk::TPanel(PanelInfoExt);
  PanelInfo->SetName(QStringLiteral("PanelInfo"));
  PanelInfo->SetAlign(tk::alClient);
  PanelInfo->SetBevelInner(tk::bvLowered);

  LblInfo = new tk::TLabel(PanelInfo);
  LblInfo->SetName(QStringLiteral("LblInfo"));
  LblInfo->SetTransparent(true);
  LblInfo->SetAlign(tk::alClient);
  LblInfo->SetAlignment(tk::taCenter);
  LblInfo->SetLayout(tk::tlCenter);

  Panel2 = new tk::TPanel(this);
  Panel2->SetName(QStringLiteral("Panel2"));
  Panel2->SetAlign(tk::alBottom);
  Panel2->SetHeight(48);
  Panel2->SetBevelOuter(tk::bvNone);

  BarraProgreso = new tk::TProgressBar(Panel2);
  BarraProgreso->SetName(QStringLiteral("BarraProgreso"));
  // Centred across the window: 16 + 515 leaves 16 of the 547 on the right.
  BarraProgreso->SetBounds(16, 12, 515, 22);
  BarraProgreso->SetStep(1);

  // FormCreate runs when Ejecutar calls DoCreate, after the constructor has made the controls it
  // fills.
  OnCreate = [this](tk::TObject* sender) { FormCreate(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
  OnCloseQuery = [this](tk::TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
  OnClose = [this](tk::TObject* sender, tk::TCloseAction& action) { FormClose(sender, action); };
}

void TFormEstructuraBd::FormCreate(tk::TObject*) {
  Colorear_Panel(PanelInfo, 1);
  LblInfo->SetCaption(QString::fromUtf8(kInfoEstructura));
  SetCaption(QString::fromUtf8(kTituloEstructura));
}

void TFormEstructuraBd::FormShow(tk::TObject*) {
  // From here the window refuses to close until Ejecutar's guard clears the flag.
  ocupado_ = true;
  tk::Screen().SetCursor(tk::crHourGlass);
}

void TFormEstructuraBd::FormCloseQuery(tk::TObject*, bool& canClose) { canClose = !ocupado_; }

void TFormEstructuraBd::FormClose(tk::TObject*, tk::TCloseAction&) {
  tk::Screen().SetCursor(tk::crDefault);
}

}  // namespace marvolen
