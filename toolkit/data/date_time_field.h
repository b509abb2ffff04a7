#pragma once
// The date and time field classes.
//
//  TDateTimeField  DateTime: native form the double milliseconds of the
//                  value's time stamp (TimeStampToMSecs).
//  TDateField      Date: native form the int32 day number (1 January 0001
//                  is day 1); the time of day is dropped.
//  TTimeField      Time: native form the int32 milliseconds since midnight;
//                  the date is dropped.
//
// Values are date-times (days since 30 December 1899). Text is the short
// date format, the long time format or both, or DisplayFormat when set (for
// display only); text is read with the settings' date and time rules. A
// value outside 0001-01-01 .. 9999-12-31 is refused with a conversion error,
// as is a stored value that does not form a date.

#include "toolkit/data/field.h"

namespace tk {

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}

  const std::string& DisplayFormat() const noexcept { return displayFormat_; }
  void SetDisplayFormat(const std::string& format);
  bool IsValidChar(char32_t c) const override;

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  bool GetValue(double& dateTime) const;
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& value) override;
  double GetAsFloat() const override;
  void SetAsFloatImpl(double value) override;
  double GetAsDateTime() const override;
  void SetAsDateTimeImpl(double value) override;
  int32_t DefaultDisplayWidth() const override;

 private:
  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

}  // namespace tk
