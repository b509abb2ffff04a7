#pragma once
// tFormBase: the base of the program's windows that must fit small screens
// (the message box, the preview window, the upgrade and maintenance progress
// windows). Once the window is built, before it is first shown:
//  - on a screen narrower than 700 pixels, the application's main window
//    takes 95 per cent of its monitor, centred; any other window at least as
//    large as the screen (less one pixel) is scaled down with its controls
//    and fonts by 100 - round(P) per cent, where P is by how many per cent
//    the wider side overshoots the screen, plus one; the factor never goes
//    below 50, so a window twice the screen's size still shows;
//  - a child named "PanelDatos" takes the colour Color_PanelDatos.
// A centred window stays centred after the scaling.

#include <cstdint>

#include "toolkit/ui/form.h"

namespace marvolen {

inline constexpr tk::TColor Color_PanelDatos = 0xC0C0C0;
// Screens narrower than this shrink the windows.
inline constexpr int32_t kAnchoPantallaMinimo = 700;
// The smallest scaling multiplier (per cent).
inline constexpr int32_t kEscalaMinima = 50;

class tFormBase : public tk::TForm {
 public:
  explicit tFormBase(QWidget* owner = nullptr);

  // The scaling multiplier (per cent, divisor 100) for a window of that size
  // on a screen of that size: 100 when it needs none.
  static int32_t Multiplicador(int32_t windowWidth, int32_t windowHeight, int32_t screenWidth,
                               int32_t screenHeight);

 protected:
  bool event(QEvent* e) override;

 private:
  void AjustarBase();
  bool ajustada_ = false;
};

}  // namespace marvolen
