// UtilSistema: the set-text handlers of numeric fields.
#include "app/core/util_sistema.h"
#include "platform/format_settings.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/field.h"

namespace marvolen {

void tClaseAux::Validar_Texto_Real(tk::TField* sender, const std::string& text) {
  // The result goes to Ultimo_Valido before anything else, as Salir_Control reads it through
  // Tomar_Validez to send the focus back after a refused text.
  Ultimo_Valido = Es_Real(text);
  if (!Ultimo_Valido || !sender) return;
  if (text.empty())
    sender->Clear();
  else
    sender->SetAsFloat(tk::TextToFloat(text));
}

void tClaseAux::Validar_Texto_Entero(tk::TField* sender, const std::string& text) {
  Ultimo_Valido = Es_Entero(text);
  if (!Ultimo_Valido || !sender) return;
  // Es_Entero lets an empty text pass, so it must be caught here before StrToInt.
  if (text.empty())
    sender->Clear();
  else
    sender->SetAsInteger(platform::StrToInt(text));
}

}  // namespace marvolen
