#pragma once
// tBotonFecha: the button beside a date edit (plain or data-aware). It places
// itself right of its edit the first time it paints with one, and each
// painting enables it only while the edit takes input (a data-aware edit also
// needs its dataset in edit or insert state). A click checks the edit's date
// (years 1900 to 2099), warns about a wrong one, opens the date picker on it
// (on today when it is wrong or empty) and writes the chosen date back: into
// the field of a data-aware edit, as a date-time (putting a browsing dataset
// into edit state when its data source edits automatically, writing nothing
// otherwise), or as text in the short date format into a plain edit. A
// right-click offers today's date, asking first when the edit is not empty.

#include <QPointer>
#include <QString>

#include "toolkit/data/date_time.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/speed_button.h"

namespace tk {
class TEdit;
}

namespace marvolen {

class TFmCalendario;

class tBotonFecha : public tk::TSpeedButton {
 public:
  explicit tBotonFecha(QWidget* parent);

  tk::TEdit* EditComp() const { return editComp_; }
  void SetEditComp(tk::TEdit* edit);
  bool fVacia() const { return vacia_; }
  void SetfVacia(bool vacia) { vacia_ = vacia; }
  bool fScaled() const { return scaled_; }
  void SetfScaled(bool scaled) { scaled_ = scaled; }
  QString Titulo() const { return titulo_; }
  void SetTitulo(const QString& titulo) { titulo_ = titulo; }

  // Whether the text is a date of the years 1900 to 2099 (an empty text too,
  // with fVacia).
  bool IsValidDateText(const QString& text) const;
  // Whether the text is empty or one of the empty forms of a date mask.
  static bool IsEmptyDateText(const QString& text);
  // Warns that the edit's text is not a correct date.
  void ShowInvalidDate();
  // The right mouse button offers today's date.
  void TodayOnRightClick(tk::TObject* sender, tk::TMouseButton button, tk::TShiftState shift,
                         int32_t x, int32_t y);

  // Opens the picker for the edit and writes the chosen date back.
  void Click() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString EditText() const;
  bool EditTakesInput() const;
  // Gives the edit the focus; whether it has it then.
  bool FocusEdit() const;
  // Writes a date into the edit (its field for a data-aware edit).
  void WriteDate(tk::TDateTime date) const;

  QPointer<tk::TEdit> editComp_;
  bool vacia_ = false;
  bool scaled_ = false;
  bool placed_ = false;
  QString titulo_;
};

}  // namespace marvolen
