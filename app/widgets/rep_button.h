#pragma once
// tRepButton: a speed button that, with fRepeticion, repeats its click while
// it is held down: the first repetition InitRepeatPause milliseconds after the
// press, then one every RepeatPause milliseconds, on the toolkit's clock. Its
// hint is hidden while it repeats. A click that raises stops the repetition
// and the exception goes on to the application's handler.

#include <QString>

#include <cstdint>

#include "toolkit/ui/speed_button.h"

namespace tk {
class TTimer;
}

namespace marvolen {

inline constexpr uint16_t kPausaInicialRepeticion = 400;
inline constexpr uint16_t kPausaRepeticion = 50;

class tRepButton : public tk::TSpeedButton {
 public:
  explicit tRepButton(QWidget* parent);

  bool fRepeticion() const { return repeticion_; }
  void SetfRepeticion(bool repetir) { repeticion_ = repetir; }
  uint16_t InitRepeatPause() const { return initRepeatPause_; }
  void SetInitRepeatPause(uint16_t pause) { initRepeatPause_ = pause; }
  uint16_t RepeatPause() const { return repeatPause_; }
  void SetRepeatPause(uint16_t pause) { repeatPause_ = pause; }

  // Whether the repetition timer runs.
  bool Repeating() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void TimerExpired();

  bool repeticion_ = false;
  uint16_t initRepeatPause_ = kPausaInicialRepeticion;
  uint16_t repeatPause_ = kPausaRepeticion;
  tk::TTimer* timer_ = nullptr;  // made on the first press, a child of the button
  QString savedHint_;
};

}  // namespace marvolen
