#pragma once
// Test support: pooled value nodes of every engine type, as the evaluator
// hands them to the comparison, arithmetic and conversion routines.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"
#include "engine/files/field_types.h"
#include "platform/format_settings.h"

namespace ordo::test {

// A pooled node that goes back to the pool on every path.
class TValueNode {
 public:
  TValueNode() : t_(NewExpToken()) {}
  TValueNode(TValueNode&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
  TValueNode& operator=(TValueNode&& o) noexcept {
    if (this != &o) {
      if (t_) DisposeExpToken(t_);
      t_ = std::exchange(o.t_, nullptr);
    }
    return *this;
  }
  TValueNode(const TValueNode&) = delete;
  TValueNode& operator=(const TValueNode&) = delete;
  ~TValueNode() {
    if (t_) DisposeExpToken(t_);
  }
  TExpToken* operator->() const { return t_; }
  TExpToken& operator*() const { return *t_; }
  TExpToken* get() const { return t_; }

 private:
  TExpToken* t_;
};

template <class T>
TValueNode MakeValue(uint8_t type, T value) {
  TValueNode v;
  v->Kind = ekConstant;
  v->DataType = type;
  v->SetValueSize(sizeof(T));
  values::Store<T>(v->Value, value);
  return v;
}
inline TValueNode I16(int16_t x) {
  return MakeValue<int16_t>(eftSmallInt, x);
}
inline TValueNode W(uint16_t x) {
  return MakeValue<uint16_t>(eftWord, x);
}
inline TValueNode I32(int32_t x) {
  return MakeValue<int32_t>(eftInteger, x);
}
inline TValueNode I64(int64_t x) {
  return MakeValue<int64_t>(eftLargeInt, x);
}
inline TValueNode F(double x) {
  return MakeValue<double>(eftFloat, x);
}
inline TValueNode B(uint16_t x) {
  return MakeValue<uint16_t>(eftBoolean, x);
}
inline TValueNode DayValue(int32_t day) {
  return MakeValue<int32_t>(eftDate, day);
}
inline TValueNode D(int32_t y, int32_t m, int32_t d) {
  return DayValue(static_cast<int32_t>(platform::EncodeDate(y, m, d)) + platform::kDateDelta);
}
inline TValueNode T(int32_t ms) {
  return MakeValue<int32_t>(eftTime, ms);
}
inline TValueNode TS(double ms) {
  return MakeValue<double>(eftTimeStamp, ms);
}
inline TValueNode TS(int32_t y, int32_t m, int32_t d, int32_t ms) {
  const double day = platform::EncodeDate(y, m, d) + platform::kDateDelta;
  return TS(day * 86400000.0 + ms);
}
inline TValueNode Bcd(TCurrency cur, uint8_t decimals) {
  TValueNode v;
  v->Kind = ekConstant;
  v->DataType = eftBCD;
  v->Decimals = decimals;
  v->SetValueSize(static_cast<int32_t>(kBCDSize));
  values::StoreCurrency(v->Value, cur, decimals);
  return v;
}
// A string, or a memo when Type is eftBlob.
inline TValueNode S(const std::string& text, uint8_t type = eftString) {
  TValueNode v;
  v->Kind = ekConstant;
  v->DataType = type;
  v->SetStringValue(text);
  if (type == eftBlob) v->SubType = efsMemo;
  return v;
}
inline TValueNode Bytes(const std::string& b) {
  TValueNode v;
  v->DataType = eftBytes;
  v->SetValueBytes(b.data(), static_cast<int32_t>(b.size()));
  return v;
}
// A NULL column value: zero bytes of the type's size.
inline TValueNode Null(uint8_t type, int32_t size) {
  TValueNode v;
  v->DataType = type;
  v->SetValueSize(size);
  v->IsNull = true;
  return v;
}
// The NULL literal: no type, no value bytes.
inline TValueNode NullLit() {
  TValueNode v;
  v->Kind = ekConstant;
  v->IsNull = true;
  return v;
}
// A result node as the evaluator supplies it: type, size and decimals set,
// the value zero.
inline TValueNode ResultNode(uint8_t type, int32_t size, uint8_t decimals = 0) {
  TValueNode v;
  v->DataType = type;
  v->SetValueSize(size);
  v->Decimals = decimals;
  return v;
}

}  // namespace ordo::test
