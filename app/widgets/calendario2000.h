#pragma once
// tCalendario2000: the program's month grid. The week starts on Monday; the
// day names lie on grey and not bold; Saturday and Sunday take the holiday
// font colour; today's day, when the grid shows today's month, is framed in
// red; without fMarcarDiaSelec the selected day is drawn like the others. A
// click always fires OnChange, after the grid selected the clicked day.

#include "app/widgets/calendar.h"
#include "toolkit/ui/graphics.h"

namespace marvolen {

// The background of the day names.
inline constexpr tk::TColor kColorCabeceraCalendario = 0xC7C7C7;

class tCalendario2000 : public TCalendar {
 public:
  explicit tCalendario2000(QWidget* parent);

  tk::TColor ColorFontFiesta() const { return colorFontFiesta_; }
  void SetColorFontFiesta(tk::TColor color);
  bool fMarcarDiaSelec() const { return marcarDiaSelec_; }
  void SetfMarcarDiaSelec(bool marcar);

  // Fires OnChange, then OnClick.
  void Click() override;

 protected:
  void DrawCell(TCellCanvas& canvas, int32_t column, int32_t row, const QRect& rect) override;

 private:
  tk::TColor colorFontFiesta_ = tk::clRed;
  bool marcarDiaSelec_ = true;
};

}  // namespace marvolen
