#pragma once
// TFormConfiguracion ("Parametros de configuración"): the window that edits
// the one configuration row: the logo picture, the default backup folder and
// base name, the days between backup reminders, whether the access password
// is enabled, and a first password when it is enabled and none is stored.
//
//  - The base name, the days and the password switch are data-aware controls
//    on the row, which is in edit from the window's show until Aceptar posts
//    it or Cancelar cancels it (the configuration table is closed either
//    way). The days take digits only.
//  - The picture and the folder come from their dialogs into read-only
//    edits; the picture's folder stays in the window until Aceptar, so a
//    cancelled window changes no global.
//  - Aceptar refuses a name or folder longer than its field before anything
//    is stored ("El nombre o la carpeta es demasiado largo para guardarlo.",
//    the window stays open); otherwise it posts the row, reads the
//    configuration again, then hands the logo file to CargarLogo (the
//    configured picture when its file exists, else the default one, else
//    none: a missing picture never loses a setting), and last stores a typed
//    password scrambled in the Clave table with its own message; a failure
//    there leaves the other settings stored.
//  - The password edit shows only while "Clave Habilitada" is chosen and no
//    password is stored.

#include <QString>

#include <functional>

#include "app/core/form_base.h"

namespace tk {
class TButton;
class TDBEdit;
class TDBRadioGroup;
class TEdit;
class TGroupBox;
class TLabel;
class TOpenPictureDialog;
class TPageControl;
class TPanel;
class TSpeedButton;
class TTabSheet;
}  // namespace tk

namespace marvolen {

class TdfsBrowseDirectoryDlg;

inline constexpr int32_t kAyudaConfiguracion = 610;
inline constexpr const char* kTituloCambioClave = "Cambio de Clave";
inline constexpr const char* kTextoClaveIntroducida = "La Clave se ha introducido con éxito";
inline constexpr const char* kTextoClaveFallida = "No se ha podido introducir la Clave";
inline constexpr const char* kLogoPorDefecto = "LogoBrelquanix.jpg";

// Receives the logo file to show ("" for none).
using TCargarLogo = std::function<void(const QString& fichero)>;

class TFormConfiguracion : public tFormBase {
 public:
  explicit TFormConfiguracion(QWidget* owner = nullptr);
  ~TFormConfiguracion() override;

  tk::TPanel* PnlDatos;
  tk::TPageControl* PcConfiguracion;
  tk::TTabSheet* TsLogotipo;
  tk::TGroupBox* GroupBox2;
  tk::TLabel* LblNombreFoto;
  tk::TEdit* EditNombreFoto;
  tk::TSpeedButton* SbDialogo;
  tk::TLabel* LblCarpeta;
  tk::TGroupBox* GroupBox3;
  tk::TLabel* Label2;
  tk::TEdit* EditCarpeta;
  tk::TSpeedButton* SbCarpeta;
  tk::TLabel* Label20;
  tk::TDBEdit* EditNomCopSeg;
  tk::TLabel* Label6;
  tk::TDBEdit* EditDiasCopSeg;
  tk::TLabel* Label7;
  tk::TDBRadioGroup* RgClave;
  tk::TLabel* LblClave;
  tk::TEdit* EditClave;
  tk::TPanel* PnlBotones;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;
  tk::TOpenPictureDialog* OpenPictureDialog1;
  TdfsBrowseDirectoryDlg* DlgSelCarpeta;

  TCargarLogo CargarLogo;

  // The folder of the picture chosen in this window ("" until one is), with
  // its final "/".
  const QString& CarpetaElegida() const noexcept { return carpetaElegida_; }

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void Actualizar_Boton_Aceptar();
  void SbDialogoClick(tk::TObject* sender);
  void SbCarpetaClick(tk::TObject* sender);
  void RgClaveChange(tk::TObject* sender);
  void BtnAceptarClick(tk::TObject* sender);
  void BtnCancelarClick(tk::TObject* sender);

 private:
  void Mostrar_Clave(bool mostrar);
  void Guardar_Clave();
  void Abandonar();

  QString carpetaElegida_;
};

// The action "Configuración": the password check, then the window shown
// modally and freed. cargarLogo receives the logo after an accepted change.
void Mostrar_Configuracion(TCargarLogo cargarLogo);

}  // namespace marvolen
