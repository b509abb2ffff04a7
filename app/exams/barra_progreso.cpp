/*
 * Builds a fixed little window around one progress bar and lets the exam generation push the bar
 * forward through a single method.
 */
#include "app/exams/barra_progreso.h"

#include <algorithm>

#include "toolkit/ui/progress_bar.h"

namespace marvolen {

TFormBarraProgreso::TFormBarraProgreso(QWidget* owner) : tk::TForm(owner) {
  SetName(QStringLiteral("FormBarraProgreso"));
  SetCaption(QStringLiteral("GENERANDO EXAMEN"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::TBorderIcons{});
  SetPosition(tk::poScreenCenter);
  SetClientSize(360, 44);
  Barra = new tk::TProgressBar(this);
  Barra->SetName(QStringLiteral("Barra"));
  Barra->SetMin(0);
  Barra->SetMax(100);
  Barra->SetBounds(12, 12, 336, 20);
}

// Out-of-range positions stop at the ends: 120 shows as 100, -5 as 0.
void TFormBarraProgreso::Avanzar(int32_t posicion) {
  Barra->SetPosition(std::clamp(posicion, Barra->Min(), Barra->Max()));
  Barra->Repaint();
}

}  // namespace marvolen
