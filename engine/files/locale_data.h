#pragma once
// Internals of the locale services shared by their source files: the data
// kept per Windows locale id (code page, ICU collators, case tables).

#include <unicode/ucol.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/files/locale.h"
#include "platform/code_page.h"

namespace ordo {

// Everything the engine needs to compare and case-map under one locale.
// Built once, complete, under the registry's lock; read-only afterwards and
// kept for the life of the process, so any thread may use it at any time.
struct TLocaleData {
  TLocaleData() = default;
  ~TLocaleData();
  TLocaleData(const TLocaleData&) = delete;
  TLocaleData& operator=(const TLocaleData&) = delete;

  uint32_t Locale = 0;
  std::string IcuName;
  const platform::TCodePage* Page = nullptr;
  UCollator* Collator[2] = {nullptr, nullptr};  // [0] case-sensitive, [1] ignoring case
  TCharMap Upper{};
  TCharMap Lower{};
};

// The data of a locale id, created on first use. Raises ORDO_CANNOTLOADLDDRV
// when ICU cannot provide the locale.
const TLocaleData& LocaleDataFor(uint32_t locale);

// Positions 48 to 52 of EngineLanguages, the German languages that have the
// phone book order besides the default one.
constexpr bool IsGermanLanguagePosition(int32_t position) {
  return position >= 48 && position <= 52;
}

}  // namespace ordo
