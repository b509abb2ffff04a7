/*
 * Builds the modal settings window over the single row of TblConfig and carries its values to the
 * row, the Config_ globals and the Clave table. Mostrar_Configuracion asks for the password and
 * runs the window; FormCreate opens the table, and FormShow puts the row in edit and fills the
 * read-only edits from the globals. Bound controls write straight into the row, while the picture,
 * its folder and the backup folder wait in the window until BtnAceptarClick copies them. That
 * handler checks lengths, posts, closes, reloads the globals, hands over the logo and then stores
 * a password, in that order. Abandonar undoes whatever is still pending.
 */
#include "app/maint/form_configuracion.h"

#include <QFileInfo>

#include <memory>
#include <utility>

#include "app/core/avisos.h"
#include "app/core/browse_directory_dlg.h"
#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/flujo_clave.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_ordo.h"
#include "app/core/util_sistema.h"
#include "app/maint/cabe_en_campo.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_radio_group.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/group_box.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

constexpr int32_t kAncho = 702;
constexpr int32_t kAlto = 505;
constexpr const char* kHintNombre = "Escriba el nombre de la foto sin extensión";
constexpr const char* kPrefijoCarpeta = "Carpeta: ";

// The Config_ strings and the field texts are handled as UTF-8 here, so an accented letter takes
// more than one byte in what S returns.
QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
std::string S(const QString& texto) {
  return texto.toStdString();
}

// The name goes through Latin-1, so keep it plain ASCII. The window test finds controls by such
// names.
tk::TLabel* Etiqueta(QWidget* parent, const char* nombre, const QString& caption, int32_t left,
                     int32_t top, int32_t width = 300) {
  auto* etiqueta = new tk::TLabel(parent);
  etiqueta->SetName(QString::fromLatin1(nombre));
  etiqueta->SetCaption(caption);
  etiqueta->SetBounds(left, top, width, 18);
  return etiqueta;
}

// Filled by the dialogs only, and without a length limit: an edit would cut
// a longer text, which Aceptar must see whole to refuse it.
tk::TEdit* EditSoloLectura(QWidget* parent, const char* nombre, int32_t left, int32_t top,
                           int32_t width) {
  auto* edit = new tk::TEdit(parent);
  edit->SetName(QString::fromLatin1(nombre));
  edit->SetReadOnly(true);
  edit->SetHint(QString::fromUtf8(kHintNombre));
  edit->SetBounds(left, top, width, 24);
  return edit;
}

// As tall as the edits of EditSoloLectura, so the same top lines them up. Both uses leave 6 pixels
// between them: an edit at 14 that is 400 wide ends at 414 and its button starts at 420.
tk::TSpeedButton* BotonDialogo(QWidget* parent, const char* nombre, int32_t left, int32_t top) {
  auto* boton = new tk::TSpeedButton(parent);
  boton->SetName(QString::fromLatin1(nombre));
  boton->SetCaption(QStringLiteral("..."));
  boton->SetHint(QStringLiteral("Abrir el dialogo"));
  boton->SetBounds(left, top, 28, 24);
  return boton;
}

// The folder with its final separator.
QString Con_Separador(const QString& carpeta) {
  // "/datos/fotos" becomes "/datos/fotos/", while "/" stays as it is. An empty folder stays empty,
  // because a lone "/" would name the root. BtnAceptarClick joins folder and file name with
  // nothing between them and depends on this ending.
  if (carpeta.isEmpty() || carpeta.endsWith(u'/') || carpeta.endsWith(u'\\')) return carpeta;
  return carpeta + u'/';
}

}  // namespace

// Creates and wires the controls but opens no table; that is left to FormCreate.
TFormConfiguracion::TFormConfiguracion(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormConfiguracion"));
  SetCaption(QStringLiteral("Parametros de configuración"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(kAncho, kAlto);
  SetShowHint(true);

  PnlBotones = new tk::TPanel(this);
  PnlBotones->SetName(QStringLiteral("PnlBotones"));
  PnlBotones->SetAlign(tk::alBottom);
  PnlBotones->SetHeight(50);
  PnlBotones->SetBevelOuter(tk::bvNone);
  BtnAceptar = new tk::TButton(PnlBotones);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
  BtnAceptar->SetHint(QStringLiteral("Aceptar los datos y cerrar el diálogo"));
  // Both buttons are centred as a pair: 244 + 100 + a gap of 14 + 100 ends at 458, which leaves
  // 244 of the 702 pixels on the right. Changing kAncho means moving them.
  BtnAceptar->SetBounds(244, 10, 100, 30);
  BtnAceptar->SetDefault(true);
  BtnCancelar = new tk::TButton(PnlBotones);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetHint(QStringLiteral("Rechazar los datos y cerrar el diálogo"));
  BtnCancelar->SetBounds(358, 10, 100, 30);
  BtnCancelar->SetCancel(true);
  // Only this button carries a fixed modal result. BtnAceptarClick sets mrOk itself, so that it
  // can refuse the data and keep the window open.
  BtnCancelar->SetModalResult(tk::mrCancel);

  PnlDatos = new tk::TPanel(this);
  PnlDatos->SetName(QStringLiteral("PnlDatos"));
  PnlDatos->SetAlign(tk::alClient);
  PnlDatos->SetBorderWidth(6);
  PnlDatos->SetBevelOuter(tk::bvNone);
  PcConfiguracion = new tk::TPageControl(PnlDatos);
  PcConfiguracion->SetName(QStringLiteral("PcConfiguracion"));
  PcConfiguracion->SetAlign(tk::alClient);
  TsLogotipo = new tk::TTabSheet(PcConfiguracion);
  TsLogotipo->SetName(QStringLiteral("TsLogotipo"));
  TsLogotipo->SetCaption(QStringLiteral("Configuración"));

  GroupBox2 = new tk::TGroupBox(TsLogotipo);
  GroupBox2->SetName(QStringLiteral("GroupBox2"));
  GroupBox2->SetCaption(QStringLiteral(" Imágenes "));
  GroupBox2->SetBounds(10, 10, 660, 110);
  LblNombreFoto =
      Etiqueta(GroupBox2, "LblNombreFoto", QStringLiteral("Buscar nombre de la imagen"), 14, 26);
  EditNombreFoto = EditSoloLectura(GroupBox2, "EditNombreFoto", 14, 46, 400);
  SbDialogo = BotonDialogo(GroupBox2, "SbDialogo", 420, 46);
  LblCarpeta = Etiqueta(GroupBox2, "LblCarpeta", QStringLiteral("Carpeta:"), 14, 80, 630);

  GroupBox3 = new tk::TGroupBox(TsLogotipo);
  GroupBox3->SetName(QStringLiteral("GroupBox3"));
  GroupBox3->SetCaption(QStringLiteral(" Copia de seguridad "));
  GroupBox3->SetBounds(10, 130, 660, 150);
  Label2 = Etiqueta(GroupBox3, "Label2",
                    QStringLiteral("Carpeta por defecto de su copia de seguridad"), 14, 24);
  EditCarpeta = EditSoloLectura(GroupBox3, "EditCarpeta", 14, 44, 590);
  SbCarpeta = BotonDialogo(GroupBox3, "SbCarpeta", 610, 44);
  Label20 = Etiqueta(GroupBox3, "Label20", QStringLiteral("Nombre de su copia de seguridad"), 14,
                     80, 220);
  EditNomCopSeg = new tk::TDBEdit(GroupBox3);
  EditNomCopSeg->SetName(QStringLiteral("EditNomCopSeg"));
  EditNomCopSeg->SetBounds(240, 77, 300, 24);
  Label6 =
      Etiqueta(GroupBox3, "Label6", QStringLiteral("Hacer copia de seguridad cada "), 14, 114, 220);
  EditDiasCopSeg = new tk::TDBEdit(GroupBox3);
  EditDiasCopSeg->SetName(QStringLiteral("EditDiasCopSeg"));
  EditDiasCopSeg->SetBounds(240, 111, 60, 24);
  Label7 = Etiqueta(GroupBox3, "Label7", QStringLiteral("Días"), 308, 114, 60);

  RgClave = new tk::TDBRadioGroup(TsLogotipo);
  RgClave->SetName(QStringLiteral("RgClave"));
  RgClave->SetCaption(QStringLiteral(" Clave de Acceso "));
  RgClave->SetItems({QStringLiteral("Clave Habilitada"), QStringLiteral("Clave Deshabilitada")});
  // Values pair with the items by position: index 0 stores "True" and index 1 "False".
  // RgClaveChange tests for index 0, so the order of both lists matters.
  RgClave->SetValues({QStringLiteral("True"), QStringLiteral("False")});
  RgClave->SetBounds(10, 290, 300, 90);
  LblClave =
      Etiqueta(TsLogotipo, "LblClave", QStringLiteral("Escriba la Clave de Acceso"), 330, 306, 300);
  // Not bound to a field: the typed text must pass through Cargar_Clave before it reaches the
  // table.
  EditClave = new tk::TEdit(TsLogotipo);
  EditClave->SetName(QStringLiteral("EditClave"));
  EditClave->SetMaxLength(kLongitudMaximaClave);
  EditClave->SetPasswordChar(u'*');
  EditClave->SetBounds(330, 328, 200, 24);

  if (FormDatos != nullptr) {
    EditNomCopSeg->SetDataSource(FormDatos->DsConfig);
    EditNomCopSeg->SetDataField("NOMBRE_BACKUP");
    EditDiasCopSeg->SetDataSource(FormDatos->DsConfig);
    EditDiasCopSeg->SetDataField("DIASBACKUP");
    RgClave->SetDataSource(FormDatos->DsConfig);
    RgClave->SetDataField("CLAVE_HABILITADA");
  }

  OpenPictureDialog1 = new tk::TOpenPictureDialog(this);
  OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));
  DlgSelCarpeta = new TdfsBrowseDirectoryDlg(this);
  DlgSelCarpeta->setObjectName(QStringLiteral("DlgSelCarpeta"));
  DlgSelCarpeta->SetShowSelectionInStatus(false);

  // Wired last, once every control the handlers read has been created.
  EditNombreFoto->OnChange = [this](tk::TObject*) { Actualizar_Boton_Aceptar(); };
  EditCarpeta->OnChange = [this](tk::TObject*) { Actualizar_Boton_Aceptar(); };
  EditDiasCopSeg->OnChange = [this](tk::TObject*) { Actualizar_Boton_Aceptar(); };
  EditClave->OnChange = [this](tk::TObject*) { Actualizar_Boton_Aceptar(); };
  SbDialogo->OnClick = [this](tk::TObject* s) { SbDialogoClick(s); };
  SbCarpeta->OnClick = [this](tk::TObject* s) { SbCarpetaClick(s); };
  RgClave->OnChange = [this](tk::TObject* s) { RgClaveChange(s); };
  BtnAceptar->OnClick = [this](tk::TObject* s) { BtnAceptarClick(s); };
  BtnCancelar->OnClick = [this](tk::TObject* s) { BtnCancelarClick(s); };
  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
}

// Covers a window closed without either button. After Aceptar or Cancelar the table is already
// closed when this runs.
TFormConfiguracion::~TFormConfiguracion() {
  Abandonar();
}

void TFormConfiguracion::Abandonar() {
  if (FormDatos == nullptr) return;
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  // The destructor calls this method, and an exception leaving a destructor would end the program.
  try {
    // A row still in edit or being added is dropped explicitly before the table closes.
    if (tabla.State() == tk::dsEdit || tabla.State() == tk::dsInsert) tabla.Cancel();
    tabla.Close();
  } catch (...) {
    // Leaving the window never raises.
  }
}

// FormDatos must exist by now. The table has to be open before FormShow moves to its row.
void TFormConfiguracion::FormCreate(tk::TObject*) {
  SetHelpContext(kAyudaConfiguracion);
  FormDatos->TblConfig->Open();
  Resaltar_Controles(PcConfiguracion);
  // Leaves digits only: typing "1a-2,.3+" gives "123".
  Control_Numerico(EditDiasCopSeg, 0, false);
}

void TFormConfiguracion::Mostrar_Clave(bool mostrar) {
  LblClave->SetVisible(mostrar);
  EditClave->SetVisible(mostrar);
}

void TFormConfiguracion::FormShow(tk::TObject*) {
  PcConfiguracion->SetActivePage(TsLogotipo);
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  tabla.First();
  // With no row yet, one is started here, so BtnAceptarClick can fill fields and post without
  // knowing which case it has. Nothing is stored until that Post.
  if (tabla.IsEmpty())
    tabla.Append();
  else
    tabla.Edit();
  // The password edit: only while the password is enabled and none is
  // stored.
  RgClaveChange(this);
  // Only a starting state: the call at the end of this method decides, once the edits hold their
  // texts.
  BtnAceptar->SetEnabled(false);
  // These texts come from the globals, not from the row just put in edit, so the globals must have
  // been read beforehand. Without a picture name the label keeps its bare "Carpeta:".
  if (!Config_NOMBREFOTO.empty()) {
    EditNombreFoto->SetText(Q(Config_NOMBREFOTO));
    LblCarpeta->SetCaption(QString::fromUtf8(kPrefijoCarpeta) + Q(Config_CAMINO));
  }
  if (!Config_CARPETA_BACKUP.empty()) EditCarpeta->SetText(Q(Config_CARPETA_BACKUP));
  Actualizar_Boton_Aceptar();
}

// One filled value out of four is enough: days "7" alone enable Aceptar, and so does either
// password option, since only an index below 0 means no choice. The backup name does not count. A
// typed password needs no test, as its edit shows only with option 0 chosen.
void TFormConfiguracion::Actualizar_Boton_Aceptar() {
  const bool vacio = EditNombreFoto->Text().isEmpty() && EditCarpeta->Text().isEmpty() &&
                     EditDiasCopSeg->Text().isEmpty() && RgClave->ItemIndex() < 0;
  BtnAceptar->SetEnabled(!vacio);
}

void TFormConfiguracion::SbDialogoClick(tk::TObject*) {
  OpenPictureDialog1->SetInitialDir(Q(Unir_Camino(Carpeta_Base(), "Imagenes")));
  // A cancelled dialog leaves the earlier picture and folder in place.
  if (!OpenPictureDialog1->Execute()) return;
  // The path is split in two, as the row keeps it: "/datos/fotos/a.jpg" gives the folder
  // "/datos/fotos/" and the name "a.jpg".
  const QFileInfo elegida(OpenPictureDialog1->FileName());
  // The folder waits in the window: the global changes only on Aceptar.
  carpetaElegida_ = Con_Separador(elegida.absolutePath());
  EditNombreFoto->SetText(elegida.fileName());
  LblCarpeta->SetCaption(QString::fromUtf8(kPrefijoCarpeta) + carpetaElegida_);
}

void TFormConfiguracion::SbCarpetaClick(tk::TObject*) {
  // No drive letters here: the picker starts at the program's folder.
  DlgSelCarpeta->SetSelection(Q(Carpeta_Base()));
  if (DlgSelCarpeta->Execute()) EditCarpeta->SetText(Con_Separador(DlgSelCarpeta->Selection()));
}

// Also called by FormShow for the first state; the sender is not used.
void TFormConfiguracion::RgClaveChange(tk::TObject*) {
  bool mostrar = false;
  if (RgClave->ItemIndex() == 0) {
    tk::TDataSet& clave = *FormDatos->TblClave;
    // Opened just for this look at the stored password, and only when the password is enabled.
    TTablaAbierta abierta(clave);
    clave.First();
    // No row and a row with an empty CLAVE both count as no password stored.
    mostrar = clave.IsEmpty() || clave.FieldByName("CLAVE")->AsString().empty();
  }
  Mostrar_Clave(mostrar);
  // Lets the user type the password right after choosing the option; focus is not asked for while
  // the window is off screen.
  if (mostrar && isVisible()) EditClave->SetFocus();
  Actualizar_Boton_Aceptar();
}

void TFormConfiguracion::BtnAceptarClick(tk::TObject*) {
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  const std::string nombreFoto = S(EditNombreFoto->Text());
  // An empty carpetaElegida_ means no picture was picked in this window, so the configured folder
  // is kept.
  const std::string camino = carpetaElegida_.isEmpty() ? Config_CAMINO : S(carpetaElegida_);
  const std::string carpeta = S(EditCarpeta->Text());
  // Brings text still being typed in a bound control into the row. Without it the check below and
  // the Post could miss the last edit, for instance when Enter triggers the default button.
  tabla.UpdateRecord();
  tk::TField* campoNombre = tabla.FieldByName("NOMBRE_BACKUP");
  // All four texts are checked before the first SetAsString. On refusal the row stays in edit, so
  // the user can correct it or cancel.
  if (!Cabe_En_Campo(tabla.FieldByName("NOMBREFOTO"), nombreFoto) ||
      !Cabe_En_Campo(tabla.FieldByName("CAMINO"), camino) ||
      !Cabe_En_Campo(tabla.FieldByName("CARPETA_BACKUP"), carpeta) ||
      !Cabe_En_Campo(campoNombre, campoNombre->AsString())) {
    Mensaje(QString::fromUtf8(kTituloConfiguracion), QString::fromUtf8(kTextoDemasiadoLargo),
            kAvisoAtencion);
    return;
  }
  // These three fields have no bound control, so their texts are copied by hand.
  tabla.FieldByName("NOMBREFOTO")->SetAsString(nombreFoto);
  tabla.FieldByName("CAMINO")->SetAsString(camino);
  tabla.FieldByName("CARPETA_BACKUP")->SetAsString(carpeta);
  // Posted and read again before the picture is loaded: a missing picture
  // never costs the settings.
  tabla.Post();
  tabla.Close();
  // Refreshes the globals from the posted row; the logo path below is built from them.
  Leer_Configuracion();
  // Calling an empty std::function would throw, so a window without a receiver skips the logo.
  if (CargarLogo) {
    const QString configurado = Q(Config_CAMINO) + Q(Config_NOMBREFOTO);
    // Unir_Camino gives the folder without a final separator, hence the "/" added here.
    const QString defecto =
        Q(Unir_Camino(Carpeta_Base(), "Imagenes")) + u'/' + QString::fromLatin1(kLogoPorDefecto);
    // isFile is false for a missing path and for a folder, so either one falls through to the
    // default logo.
    if (!Config_NOMBREFOTO.empty() && QFileInfo(configurado).isFile())
      CargarLogo(configurado);
    else if (QFileInfo(defecto).isFile())
      CargarLogo(defecto);
    else
      CargarLogo(QString());
  }
  // An empty edit leaves the stored password alone; this window cannot blank it.
  if (!EditClave->Text().isEmpty()) Guardar_Clave();
  SetModalResult(tk::mrOk);
}

void TFormConfiguracion::Guardar_Clave() {
  tk::TDataSet& clave = *FormDatos->TblClave;
  bool guardada = false;
  try {
    // Scoped to the try block, so the table is released before either message box opens, also
    // after a failure.
    TTablaAbierta abierta(clave);
    clave.First();
    // The table is used as a single row: the first password adds it, a later one overwrites it.
    if (clave.IsEmpty())
      clave.Append();
    else
      clave.Edit();
    clave.FieldByName("CLAVE")->SetAsString(Cargar_Clave(S(EditClave->Text())));
    clave.Post();
    // Reached only after Post, so an exception in any earlier step leaves the flag false and
    // selects the failure message.
    guardada = true;
  } catch (...) {
    // Reported in the window's own words; the other settings are stored.
  }
  if (guardada) {
    Mensaje(QString::fromUtf8(kTituloCambioClave), QString::fromUtf8(kTextoClaveIntroducida),
            kAvisoInformacion);
  } else {
    Mensaje(QString::fromUtf8(kTituloCambioClave), QString::fromUtf8(kTextoClaveFallida),
            kAvisoError);
    EditClave->SetFocus();
  }
}

// Only undoes the row; the button's own mrCancel closes the window.
void TFormConfiguracion::BtnCancelarClick(tk::TObject*) {
  Abandonar();
}

void Mostrar_Configuracion(TCargarLogo cargarLogo) {
  // A failed check returns before any window is built or table opened.
  if (!Clave_Antes_De_Configuracion()) return;
  std::unique_ptr<TFormConfiguracion> ventana(tk::CreateForm<TFormConfiguracion>(nullptr));
  // Must be set before ShowModal, because Aceptar calls it from inside the modal loop.
  ventana->CargarLogo = std::move(cargarLogo);
  ventana->ShowModal();
}

}  // namespace marvolen
