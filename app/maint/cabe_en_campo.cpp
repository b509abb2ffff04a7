/*
 * Measures a text by its Windows-1252 bytes against the field's size; a null field or a failed
 * conversion counts as not fitting.
 */
#include "app/maint/cabe_en_campo.h"

#include <exception>

#include "platform/code_page.h"
#include "toolkit/data/field.h"

namespace marvolen {

bool Cabe_En_Campo(const tk::TField* campo, const std::string& texto) {
  if (campo == nullptr) return false;
  try {
    return platform::Utf8ToCodePage(1252, texto).size() <= static_cast<size_t>(campo->Size());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace marvolen
