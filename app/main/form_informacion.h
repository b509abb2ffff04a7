#pragma once
// TFormInformacion: the information window, opened modally by the "Ayuda"
// menu's entries on the page Pagina_Informacion names (1 "Información",
// 4 "Licencia", 5 "Contactar", 6 "Acerca de..."). The first two pages show
// the documents "Informacion.rtf" and "Licencia.rtf" of the folder
// "Informacion" beside the program; the contact page holds the web and mail
// links, the last page the welcome window's content.
//
// Invariants:
//  - a document is read each time its page is shown (the first show on it,
//    and every time the user turns to it), never at any other moment, so an
//    edited file shows its new text at the next visit;
//  - a document that cannot be read reaches the application's exception hook
//    once per reading and leaves its page empty; the window stays usable;
//  - the links go through Abrir_Enlace: the web address, or "MailTo:" and
//    the support mail address; a link the desktop cannot open says nothing.

#include <QString>

#include "app/core/form_acerca_de.h"
#include "app/core/form_base.h"

namespace tk {
class TBitBtn;
class TImage;
class TLabel;
class TPageControl;
class TPanel;
class TRichEdit;
class TTabSheet;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kDocumentoInformacion = "Informacion.rtf";
inline constexpr const char* kDocumentoLicencia = "Licencia.rtf";

class TFormInformacion : public tFormBase {
 public:
  explicit TFormInformacion(QWidget* owner);

  tk::TPageControl* PcInformacion;
  tk::TTabSheet* TsInformacion;
  tk::TTabSheet* TsLicencia;
  tk::TTabSheet* TsContactar;
  tk::TTabSheet* TsAcercaDe;
  tk::TRichEdit* ReInformacion;
  tk::TRichEdit* ReLicencia;

  tk::TPanel* PnlContactar;
  tk::TImage* ImgWeb;
  tk::TImage* ImgSugerencias;
  tk::TImage* ImgCorreo;
  tk::TLabel* LblTextoWeb;
  tk::TLabel* LblWeb;
  tk::TLabel* LblTextoCorreo;
  tk::TLabel* LblCorreo;

  // The "Acerca de..." page (PnlTitulo, PnlCliente, Image3, Image4,
  // LblEmail, LblEmail1, LabelAutor).
  TContenidoAcercaDe AcercaDe;

  tk::TPanel* PnlBotones;
  tk::TBitBtn* BtnContinuar;

  // The documents' folder: the program's folder and "Informacion", with its
  // final separator.
  const QString& Carpeta_Documentos() const { return carpetaDocumentos_; }

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void PcInformacionChange(tk::TObject* sender);
  void LblWebClick(tk::TObject* sender);
  void LblCorreoClick(tk::TObject* sender);
  void LblEmail1Click(tk::TObject* sender);

 private:
  void CrearPaginaContactar();
  // Reads the document into its box; a failure goes to the exception hook.
  void Cargar_Documento(tk::TRichEdit* destino, const char* documento);

  QString carpetaDocumentos_;
};

// Opens the information window on the page given (Pagina_Informacion), waits
// until it closes and frees it.
void Mostrar_Informacion(uint8_t pagina);

}  // namespace marvolen
