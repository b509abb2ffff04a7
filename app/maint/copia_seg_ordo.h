#pragma once
// TFormCopiaSegOrdo: the backup window. Its "Salvar" page packs the tables of
// the data folder into a ".bck" archive named by the base name, a blank, the
// date text of today and ".bck"; its "Restaurar" page puts an archive's files
// back into the data folder. The caller shows one page (tsSalvar or
// tsRestaurar) and sets Carpeta (and, for a save, NumTablas and Tablas).
//
//  - The pages start from the configuration: the backup folder and base
//    name, and on the restore page the archive of the last save.
//  - A save writes the archive under a temporary name and takes its name
//    only once complete (the component), so a failed save leaves an earlier
//    archive of that name as it was. The folder typed gets its final "/" and
//    is stored with it, with the base name; the date of the last save is
//    stored only when the archive was completed, so a failed save never
//    silences the backup reminder.
//  - A restore goes through the component's staging folder: the data folder
//    changes only when the whole archive restored, and otherwise stays
//    byte for byte as it was.
//  - The component's own error is shown first (the window's text for its
//    code, captioned "Realizar Copia de Seguridad"), then the window's
//    result. A save the component stops by raising is shown the same way;
//    what a restore raises (an unreadable archive header, an entry cut
//    short) reaches the program's handler and the window stays open.
//
// Hacer_Copia_Seguridad and Recuperar_Copia_Seguridad are the main window's
// actions: they close the tables, show the window and reopen the tables
// (after a restore, once the structure upgrade ran).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/form_base.h"
#include "app/maint/backup_file.h"

namespace tk {
class TButton;
class TEdit;
class TGroupBox;
class TLabel;
class TOpenDialog;
class TPageControl;
class TProgressBar;
class TSpeedButton;
class TTabSheet;
}  // namespace tk

namespace marvolen {

class TdfsBrowseDirectoryDlg;

inline constexpr const char* kTituloSalvarVentana = "Salvar copia de seguridad";
inline constexpr const char* kTituloRestaurarVentana = "Restaurar copia de seguridad";
inline constexpr const char* kTituloSalvar = "Salvar Copia de Seguridad";
inline constexpr const char* kTituloRestaurar = "Restaurar Copia de Seguridad";
inline constexpr const char* kTituloRealizar = "Realizar Copia de Seguridad";
inline constexpr const char* kTextoCopiaRealizada = "Copia de Seguridad realizada";
inline constexpr const char* kTextoErrorSalvar = "Error al salvar Copia de Seguridad";
inline constexpr const char* kTextoSobreescribir =
    "Se sobreescribirán los datos anteriores. ¿Desea continuar?";
inline constexpr const char* kTextoCopiaRestaurada = "Copia de Seguridad restaurada";
inline constexpr const char* kTextoErrorRestaurar = "Error al restaurar Copia de Seguridad";
inline constexpr const char* kTextoDisquete = "Introducir un disquete en la disquetera";

// The window's text for a code of the backup component (1-7, any other).
const char* Texto_Error_Copia(int32_t codigo);

// The tables a save takes, in order: the program's twelve working tables,
// then the page headers and footers.
const std::vector<std::string>& Tablas_Copia();

class TFormCopiaSegOrdo : public tFormBase {
 public:
  explicit TFormCopiaSegOrdo(QWidget* owner = nullptr);
  ~TFormCopiaSegOrdo() override;

  tk::TPageControl* pcCopiasSeguridad;
  tk::TTabSheet* tsSalvar;
  tk::TTabSheet* tsRestaurar;
  tk::TGroupBox* gbCarpetaDestino;
  tk::TEdit* EditCarpetaDestino;
  tk::TSpeedButton* BtnSelCarpeta;
  tk::TLabel* Label1;
  tk::TEdit* EditNomFichero;
  tk::TProgressBar* BarraSalvar;
  tk::TGroupBox* gbFicheroOrigen;
  tk::TEdit* EditFicheroOrigen;
  tk::TSpeedButton* BtnSelFichero;
  tk::TProgressBar* BarraRestaurar;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;
  TBackupFile BackupFile;
  tk::TOpenDialog* DlgSelFichero;
  TdfsBrowseDirectoryDlg* DlgSelCarpeta;

  // Set by the caller.
  std::string Carpeta;  // the data folder
  int32_t NumTablas = 0;
  std::vector<std::string> Tablas;
  // The archive's file name without folder, for a save.
  std::string Fichero;

  void FormShow(tk::TObject* sender);
  void Actualizar_Boton_Aceptar();
  void EditNomFicheroChange(tk::TObject* sender);
  void BtnSelCarpetaClick(tk::TObject* sender);
  void BtnSelFicheroClick(tk::TObject* sender);
  void BtnAceptarClick(tk::TObject* sender);
  void BackupFileProgress(TBackupFile& sender, const std::string& fileName, TPercentage percent,
                          bool& doContinue);
  void BackupFileError(TBackupFile& sender, int32_t error, const std::string& errString);
  void BackupFileNeedDisk(TBackupFile& sender, uint16_t diskId, bool& doContinue);

 private:
  bool EnSalvar() const;
  void Salvar();
  void Restaurar();
  // The configuration row after a save.
  void Guardar_Configuracion(bool copiaHecha);

  std::unique_ptr<TBackupDialogs> dialogos_;
};

// The main window's actions "Hacer Copia de Seguridad" and "Recuperar Copia
// de Seguridad".
void Hacer_Copia_Seguridad();
void Recuperar_Copia_Seguridad();

}  // namespace marvolen
