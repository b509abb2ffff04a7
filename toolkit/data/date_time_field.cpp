/*
 * Translates between a field's stored bytes and a date-time, with DataType() selecting the native
 * form. GetValue does all the reading and SetAsDateTimeImpl all the writing; the other accessors
 * convert around these two. When GetValue returns false, the getters give empty text, a null
 * variant or 0.
 */
#include "toolkit/data/date_time_field.h"

#include <cmath>
#include <cstring>

#include "platform/format_settings.h"
#include "toolkit/data/date_time.h"

namespace tk {

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type) {}

void TDateTimeField::SetDisplayFormat(const std::string& format) {
  displayFormat_ = format;
  PropertyChanged(false);
}

bool TDateTimeField::IsValidChar(char32_t c) const {
  // Refuses only control characters; whether the text forms a date is decided when it is
  // converted.
  return c >= 0x20 && c != 0x7F;
}

bool TDateTimeField::GetValue(double& dateTime) const {
  // Sized for the widest form, the double; the int32 forms use the first four bytes.
  uint8_t raw[8] = {};
  if (!GetData(raw)) return false;
  TTimeStamp stamp;
  switch (DataType()) {
    case ftDate: {
      std::memcpy(&stamp.Date, raw, sizeof(int32_t));
      stamp.Time = 0;
      break;
    }
    case ftTime: {
      std::memcpy(&stamp.Time, raw, sizeof(int32_t));
      // A time alone lies on day 0 of the date-time numbers.
      if (stamp.Time < 0 || stamp.Time >= kMSecsPerDay)
        platform::RaiseConvertError(platform::kTimeStampError, "");
      // Returns here because stamp.Date was never set. Noon, 43,200,000 ms, gives 0.5.
      dateTime = static_cast<double>(stamp.Time) / kMSecsPerDay;
      return true;
    }
    default: {
      double msecs = 0;
      std::memcpy(&msecs, raw, sizeof(msecs));
      stamp = MSecsToTimeStamp(msecs);
      break;
    }
  }
  dateTime = TimeStampToDateTime(stamp);
  return true;
}

std::string TDateTimeField::GetText(bool displayText) const {
  double v = 0;
  if (!GetValue(v)) return {};
  // The display format is kept out of text meant for editing, which has to be readable by
  // SetAsStringImpl.
  if (displayText && !displayFormat_.empty()) return FormatDateTimeText(displayFormat_, v);
  return GetAsString();
}

Variant TDateTimeField::GetAsVariant() const {
  double v = 0;
  if (!GetValue(v)) return Variant::Null();
  return Variant::DateTime(v);
}

void TDateTimeField::SetVarValue(const Variant& value) {
  SetAsDateTimeImpl(value.AsDateTime());
}

std::string TDateTimeField::GetAsString() const {
  double v = 0;
  if (!GetValue(v)) return {};
  switch (DataType()) {
    case ftDate:
      return DateToText(v);
    case ftTime:
      return TimeToText(v);
    default:
      return DateTimeToText(v);
  }
}

void TDateTimeField::SetAsStringImpl(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate:
      SetAsDateTimeImpl(TextToDate(value));
      break;
    case ftTime:
      SetAsDateTimeImpl(TextToTime(value));
      break;
    default:
      SetAsDateTimeImpl(TextToDateTime(value));
      break;
  }
}

double TDateTimeField::GetAsFloat() const {
  return GetAsDateTime();
}

void TDateTimeField::SetAsFloatImpl(double value) {
  SetAsDateTimeImpl(value);
}

double TDateTimeField::GetAsDateTime() const {
  double v = 0;
  // Null reads as 0, the same as a stored 0; GetAsVariant tells them apart.
  return GetValue(v) ? v : 0;
}

void TDateTimeField::SetAsDateTimeImpl(double value) {
  TTimeStamp stamp;
  // The whole value is checked even for ftTime, which then drops the date. SetData comes last, so
  // a refused value leaves the field unchanged.
  if (!TryDateTimeToTimeStamp(value, stamp))
    platform::RaiseConvertError(platform::kTimeStampError, "");
  // Zeroed so the four bytes that an int32 form leaves unused have a defined value.
  uint8_t raw[8] = {};
  switch (DataType()) {
    case ftDate:
      std::memcpy(raw, &stamp.Date, sizeof(int32_t));
      break;
    case ftTime:
      std::memcpy(raw, &stamp.Time, sizeof(int32_t));
      break;
    default: {
      const double msecs = TimeStampToMSecs(stamp);
      std::memcpy(raw, &msecs, sizeof(msecs));
      break;
    }
  }
  SetData(raw);
}

int32_t TDateTimeField::DefaultDisplayWidth() const {
  // These widths are fixed by type and take no account of displayFormat_, however long its output.
  switch (DataType()) {
    case ftDate:
      return 10;
    case ftTime:
      return 10;
    default:
      return 18;
  }
}

}  // namespace tk
