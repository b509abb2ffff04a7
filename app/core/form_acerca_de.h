#pragma once
// TFormAcercaDe: the welcome window, shown without waiting while the program
// starts and closed by the main window's first show. Its show reads the
// configuration (Leer_Configuracion: a failure goes to the application's
// exception hook, and Configuracion_Leida tells the entry routine) and
// writes its caption "Bienvenido a Marvolen V1.20". A title panel over a
// white panel with the program's two pictures, the support mail link
// (LblEmail1, which opens the mail program) and the publisher line.

#include <QImage>
#include <QString>

#include "app/core/form_base.h"

namespace tk {
class TImage;
class TLabel;
class TPanel;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kCorreoSoporte = "soporte@marvolen.example";
inline constexpr const char* kWebPrograma = "https://marvolen.example/";

// A picture of the welcome and information windows, built into the program:
// "acerca_lateral.png", "acerca_emblema.png", "contacto_web.png",
// "contacto_correo.png", "contacto_sugerencias.png" (a null image for any
// other name).
QImage Dibujo_Ventana(const QString& nombre);

// The welcome window's content, also the information window's "Acerca de..."
// page: the title panel PnlTitulo over the white panel PnlCliente with the
// two pictures, "Email:" with the mail link LblEmail1 (empty until its
// window shows, then kCorreoSoporte) and the publisher line LabelAutor.
struct TContenidoAcercaDe {
  tk::TPanel* PnlTitulo = nullptr;
  tk::TPanel* PnlCliente = nullptr;
  tk::TImage* Image4 = nullptr;
  tk::TImage* Image3 = nullptr;
  tk::TLabel* LblEmail = nullptr;
  tk::TLabel* LblEmail1 = nullptr;
  tk::TLabel* LabelAutor = nullptr;
};
// Builds that content into the parent (both panels aligned: title on top,
// the rest filling it).
TContenidoAcercaDe Crear_Contenido_Acerca_De(QWidget* parent);
// Opens the support mail address ("MailTo:" and the address) through
// Abrir_Enlace.
void Abrir_Correo_Soporte();

class TFormAcercaDe : public tFormBase {
 public:
  explicit TFormAcercaDe(QWidget* owner);

  tk::TPanel* PnlTitulo;
  tk::TPanel* PnlCliente;
  tk::TImage* Image4;
  tk::TImage* Image3;
  tk::TLabel* LblEmail;
  tk::TLabel* LblEmail1;
  tk::TLabel* LabelAutor;

  void FormShow(tk::TObject* sender);
  void LblEmail1Click(tk::TObject* sender);
};

}  // namespace marvolen
