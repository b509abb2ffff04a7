#pragma once
// TFormBarraProgreso: the small window "GENERANDO EXAMEN" shown while an
// exam is generated: one progress bar (Barra, 0 to 100), no border icons,
// centred. The generation lets no window messages through, so the bar is
// repainted at once each time it moves.

#include "toolkit/ui/form.h"

namespace tk {
class TProgressBar;
}

namespace marvolen {

class TFormBarraProgreso : public tk::TForm {
 public:
  explicit TFormBarraProgreso(QWidget* owner);

  tk::TProgressBar* Barra;

  // Moves the bar (clamped to its range) and repaints it.
  void Avanzar(int32_t posicion);
};

}  // namespace marvolen
