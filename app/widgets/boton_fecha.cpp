/*
 * Implements a button that attaches to a date edit, follows its place and state while painting,
 * and fills it with a date. Click and TodayOnRightClick share the same opening: the edit must
 * exist, be enabled and accept the focus. Click then parses the text, opens the calendar and
 * passes the accepted date to WriteDate. Plain edits receive text, while data-aware ones are
 * written through their field.
 */
#include "app/widgets/boton_fecha.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <memory>

#include "app/core/avisos.h"
#include "app/widgets/calendar.h"
#include "app/widgets/calendario.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/graphics.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

// Both year limits are inclusive: 01/01/1900 and 31/12/2099 pass, 31/12/1899 and 01/01/2100 do
// not.
inline constexpr int32_t kPrimerAnioValido = 1900;
inline constexpr int32_t kUltimoAnioValido = 2099;
inline constexpr int32_t kAltoMinimo = 24;

// The button's picture: a leaf of a wall calendar (its up and its disabled
// state come from the button).
QPixmap ImagenBotonFecha() {
  QPixmap image(16, 16);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(QColor(Qt::black));
  painter.setBrush(QColor(Qt::white));
  painter.drawRect(1, 2, 13, 12);
  painter.fillRect(2, 3, 12, 3, QColor(Qt::darkRed));
  painter.setPen(QColor(Qt::darkGray));
  // Gives three rows of four dots, at y 8, 10 and 12 and x 3, 6, 9 and 12, standing for the days.
  for (int32_t y = 8; y <= 12; y += 2)
    for (int32_t x = 3; x <= 12; x += 3) painter.drawPoint(x, y);
  return image;
}

}  // namespace

tBotonFecha::tBotonFecha(QWidget* parent) : tk::TSpeedButton(parent) {
  SetGlyph(ImagenBotonFecha());
  SetHint(QStringLiteral("Seleccionar una fecha"));
  SetShowHint(true);
  OnMouseUp = [this](tk::TObject* sender, tk::TMouseButton button, tk::TShiftState shift, int32_t x,
                     int32_t y) { TodayOnRightClick(sender, button, shift, x, y); };
}

void tBotonFecha::SetEditComp(tk::TEdit* edit) {
  editComp_ = edit;
  // Makes the next painting place the button again, beside the new edit.
  placed_ = false;
  update();
}

QString tBotonFecha::EditText() const {
  if (!editComp_) return {};
  // A masked edit's text shows its blanks as spaces ("  /  /    ").
  if (auto* masked = dynamic_cast<tk::TMaskEdit*>(editComp_.data())) return masked->Text();
  return editComp_->Text();
}

bool tBotonFecha::EditTakesInput() const {
  if (!editComp_ || !editComp_->Enabled()) return false;
  if (auto* dataAware = dynamic_cast<tk::TDBEdit*>(editComp_.data())) {
    tk::TDataSource* source = dataAware->DataSource();
    // Without a data source or dataset, data is null and the edit counts as not taking input.
    tk::TDataSet* data = source ? source->DataSet() : nullptr;
    const bool editing = data && (data->State() == tk::dsEdit || data->State() == tk::dsInsert);
    return editing && !dataAware->ReadOnly();
  }
  return !editComp_->ReadOnly();
}

void tBotonFecha::paintEvent(QPaintEvent* event) {
  tk::TSpeedButton::paintEvent(event);
  if (!editComp_) return;
  if (!placed_) {
    // Set before SetBounds, so a painting caused by the move does not place the button again.
    placed_ = true;
    // An edit at (10, 40) of 150 by 21 puts the button at (162, 40) with size 21 by 24: a gap of
    // 2, the edit's height as width, and the minimum height.
    SetBounds(editComp_->Left() + editComp_->Width() + 2, editComp_->Top(), editComp_->Height(),
              std::max(editComp_->Height(), kAltoMinimo));
  }
  const bool enabled = EditTakesInput();
  // Changing the state only when it differs keeps one painting from setting off another without
  // end.
  if (enabled != Enabled()) SetEnabled(enabled);
}

bool tBotonFecha::IsValidDateText(const QString& text) const {
  // Only a zero-length text passes here; the blank mask "  /  /    " is still not a valid date,
  // even with fVacia.
  if (vacia_ && text.isEmpty()) return true;
  tk::TDateTime date = 0;
  if (!tk::TryTextToDate(text.toStdString(), date)) return false;
  int32_t year = 0, month = 0, day = 0;
  if (!platform::TryDecodeDate(date, year, month, day)) return false;
  return year >= kPrimerAnioValido && year <= kUltimoAnioValido;
}

// Compares whole texts, so a single space does not count as empty.
bool tBotonFecha::IsEmptyDateText(const QString& text) {
  return text.isEmpty() || text == QStringLiteral("  /  /    ") ||
         text == QStringLiteral("__/__/____");
}

void tBotonFecha::ShowInvalidDate() {
  Mensaje(QStringLiteral("Error"),
          QStringLiteral("La fecha") + u' ' + u'"' + EditText() + u'"' + u' ' +
              QStringLiteral("no es correcta"),
          kAvisoAtencion);
}

bool tBotonFecha::FocusEdit() const {
  // Uses editComp_ without a check; callers test it first.
  editComp_->SetFocus();
  return editComp_->Focused();
}

void tBotonFecha::WriteDate(tk::TDateTime date) const {
  if (auto* dataAware = dynamic_cast<tk::TDBEdit*>(editComp_.data())) {
    tk::TDataSource* source = dataAware->DataSource();
    tk::TDataSet* data = source ? source->DataSet() : nullptr;
    tk::TField* field = dataAware->Field();
    if (!data || !field) return;
    // A dataset being browsed must enter edit state before its field can be set. Without AutoEdit
    // the chosen date is dropped silently; in edit or insert state the field is set directly.
    if (data->State() == tk::dsBrowse) {
      if (!source->AutoEdit()) return;
      data->Edit();
    }
    field->SetAsDateTime(date);
  } else {
    editComp_->SetText(QString::fromStdString(tk::DateToText(date)));
  }
}

void tBotonFecha::Click() {
  tk::TSpeedButton::Click();
  if (!editComp_ || !editComp_->Enabled()) return;
  if (!FocusEdit()) return;
  std::unique_ptr<TFmCalendario> picker(new TFmCalendario(nullptr));
  picker->DoCreate();
  // With no Titulo the picker keeps its own caption.
  if (!titulo_.isEmpty()) picker->SetCaption(titulo_);
  picker->BtnAceptar->SetEnabled(true);
  const QString text = EditText();
  tk::TDateTime date = 0;
  // Parsing and the year range are checked apart, because a text that parses can still be refused:
  // 31/12/1899 is a date but outside the range, while 32/01/2000 does not parse. Both warn and
  // start the picker on today; an empty form starts on today without a warning.
  if (tk::TryTextToDate(text.toStdString(), date)) {
    if (IsValidDateText(text)) {
      picker->SetCalendarDate(date);
    } else {
      ShowInvalidDate();
      picker->SetCalendarDate(FechaDeHoy());
    }
  } else {
    if (!IsEmptyDateText(text)) ShowInvalidDate();
    picker->SetCalendarDate(FechaDeHoy());
  }
  picker->SetScaled(scaled_);
  // Cancelling leaves the edit as it was.
  if (picker->ShowModal() == tk::mrOk) WriteDate(picker->GetCalendarDate());
}

void tBotonFecha::TodayOnRightClick(tk::TObject*, tk::TMouseButton button, tk::TShiftState, int32_t,
                                    int32_t) {
  // OnMouseUp reports other buttons too, so a left release must leave here; its work is done by
  // Click.
  if (button != tk::TMouseButton::mbRight || !editComp_ || !editComp_->Enabled()) return;
  if (!FocusEdit()) return;
  // The empty check comes first, so an empty edit is filled without asking; answering no leaves
  // the text untouched.
  if (!EditText().isEmpty() &&
      !Confirmar(QStringLiteral("Atención"), QStringLiteral("¿Desea obtener la fecha de hoy?"),
                 true, kAvisoConfirmacion, kBotonesSiNo))
    return;
  const tk::TDateTime hoy = FechaDeHoy();
  if (auto* dataAware = dynamic_cast<tk::TDBEdit*>(editComp_.data())) {
    if (tk::TField* field = dataAware->Field()) field->SetAsDateTime(hoy);
  } else {
    // The text has the form Click parses later, such as 05/03/2004 for 5 March 2004.
    editComp_->SetText(QString::fromStdString(tk::DateToText(hoy)));
  }
}

}  // namespace marvolen
