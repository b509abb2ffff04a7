#pragma once
// EstructuraBd: brings the tables of a data folder to the structure the
// program expects. It runs at start-up (before the data module opens any
// table), after a restore and after a repair, on tables nobody in this
// process has open.
//
// Two passes:
//  1. every "*.DAT" whose table format version is below 3.00 (compared as a
//     number) is upgraded by the engine; its backups ("*.DUP", "*.IUP",
//     "*.BUP") are deleted afterwards;
//  2. twelve tables are checked against their expected user major version
//     (the page headers and footers are not); when any differs, a progress
//     window shows, the whole folder is copied to "Temp" and checked (every
//     file, sizes equal) before any table changes, and Preguntas, Examen,
//     Puente and HistoExamen are migrated step by step (fields appended,
//     indexes rebuilt or added) keeping every header item of the table.
//
// Failures: a failed copy alters nothing, deletes its partial copy and shows
// the error. A failed migration sets its flag in UpgradeErrors, repairs that
// table and lets the others run; at the end every file that changed comes
// back from the copy (checked), and the user reads
// "Ha habido un error, pongase en contacto con su proveedor". "Temp" is
// deleted only when nothing failed or the copy came back whole; otherwise it
// stays and the message names it. A "Temp" with files at the start of a run
// is an interrupted run's copy: it is kept as "Temp.<aaaammdd-hhmmss>". An
// error escaping the run is shown at once through Tratar_Error.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/form_base.h"

namespace ordo {
class TOrdoTable;
}

namespace tk {
class TLabel;
class TPanel;
class TProgressBar;
}  // namespace tk

namespace marvolen {

inline constexpr int32_t kTablasComprobadas = 12;
using TBanderasTablas = std::array<bool, kTablasComprobadas>;

inline constexpr const char* kTextoErrorEstructura =
    "Ha habido un error, pongase en contacto con su proveedor";
inline constexpr const char* kTextoCopiaConservada = "La copia de seguridad se conserva en \"%s\"";
inline constexpr const char* kTextoCopiaFallida =
    "No se pudo hacer la copia de seguridad de \"%s\" en \"%s\"";
inline constexpr const char* kTextoReparar = "Repair Table: ";
inline constexpr const char* kTituloEstructura = "Cambiando Estructura Bds";
inline constexpr const char* kInfoEstructura = "cambio estructura Bd";
// The wait after a successful migration, on the toolkit's clock.
inline constexpr int32_t kEsperaEstructuraMs = 2000;
// Table files of a lower format version are upgraded by the engine.
inline constexpr double kVersionFormatoActual = 3.00;

// The file name of checked table 0..11 ("" for another index), and the user
// major version it must have.
std::string TableFileName(int32_t index);
uint16_t VersionEsperada(int32_t index);

// The format version text as a number ("2.10" -> 2.1; -1 when it is none).
double Numero_Version(const std::string& texto);

// The engine-format pass on the folder.
void UpgradeEngineTables(const std::string& carpeta);

// The count of checked tables of the folder whose user major version differs
// from the expected one, with their flags; a table that cannot be read (a
// missing file) is not counted.
int32_t CountOutdatedTables(const std::string& carpeta, TBanderasTablas& banderas);

// Both passes; the Boolean in the middle has no use. With showError an error
// is shown at once (Tratar_Error), otherwise it is left pending.
void UpgradeDatabaseStructure(const std::string& carpeta, bool sinUso, bool showError);

// The flags of the last run's failed migrations.
const TBanderasTablas& UpgradeErrors();

// The progress window: modeless, closes only when not busy.
class TFormEstructuraBd : public tFormBase {
 public:
  explicit TFormEstructuraBd(QWidget* owner = nullptr);

  tk::TPanel* PanelInfoExt;
  tk::TPanel* PanelInfo;
  tk::TLabel* LblInfo;
  tk::TPanel* Panel2;
  tk::TProgressBar* BarraProgreso;

  bool Ocupado() const noexcept { return ocupado_; }
  void SetOcupado(bool value) noexcept { ocupado_ = value; }

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormCloseQuery(tk::TObject* sender, bool& canClose);
  void FormClose(tk::TObject* sender, tk::TCloseAction& action);

 private:
  bool ocupado_ = false;
};

// Test seam: runs whenever the progress window has been shown and after each
// table alteration (window tests take their pictures there).
using TObservadorEstructura = std::function<void(TFormEstructuraBd* ventana)>;
TObservadorEstructura SetObservadorEstructura(TObservadorEstructura observador);

}  // namespace marvolen
