#include "app/core/form_base.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

#include "app/core/util_sistema.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

namespace marvolen {

namespace {

// By how many per cent a window side overshoots the screen's, plus one; 0
// unless the side is at least the screen's less one pixel.
double Exceso(int32_t window, int32_t screen) {
  if (screen <= 0 || window - screen <= -2) return 0.0;
  return (static_cast<double>(window) / screen - 1.0) * 100.0 + 1.0;
}

}  // namespace

tFormBase::tFormBase(QWidget* owner) : tk::TForm(owner) {
  SetScaled(false);
}

int32_t tFormBase::Multiplicador(int32_t windowWidth, int32_t windowHeight, int32_t screenWidth,
                                 int32_t screenHeight) {
  const double pw = Exceso(windowWidth, screenWidth);
  const double ph = Exceso(windowHeight, screenHeight);
  const double p = pw >= ph ? pw : ph;
  if (p <= 0.0) return 100;
  // Halves round to even, as everywhere in the program's layout.
  const auto rounded = static_cast<int32_t>(std::lrint(p));
  return std::clamp(100 - rounded, kEscalaMinima, 100);
}

bool tFormBase::event(QEvent* e) {
  // Polish comes once, after the descendant's constructor has built every
  // control and before the window is first shown.
  if (e->type() == QEvent::Polish && !ajustada_) {
    ajustada_ = true;
    AjustarBase();
  }
  return tk::TForm::event(e);
}

void tFormBase::AjustarBase() {
  const int32_t screenWidth = tk::Screen().Width();
  if (screenWidth < kAnchoPantallaMinimo) {
    tk::TApplication* app = tk::Application();
    if (app && app->MainForm() == this) {
      Ajustar_Ventana(this, 95);
    } else {
      const int32_t multiplier =
          Multiplicador(Width(), Height(), screenWidth, tk::Screen().Height());
      if (multiplier != 100) {
        const int32_t centreX = Left() + Width() / 2;
        const int32_t centreY = Top() + Height() / 2;
        ChangeScale(multiplier, 100);
        if (Position() != tk::poDesigned)
          SetBounds(centreX - Width() / 2, centreY - Height() / 2, Width(), Height());
      }
    }
  }
  if (auto* panel = dynamic_cast<tk::TControl*>(FindComponent(QStringLiteral("PanelDatos"))))
    panel->SetColor(Color_PanelDatos);
}

}  // namespace marvolen
