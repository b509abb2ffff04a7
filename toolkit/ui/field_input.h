#pragma once
// Text a user typed into a data control, on its way to the field: the field's
// refusal as EInvalidInput with a Spanish text, and the line breaks of memo
// fields (CR LF in the field, one break in the control).

#include <QString>

#include <stdexcept>
#include <string>

#include "toolkit/data/field.h"

namespace tk {

// A text that the field of a data control refuses.
class EInvalidInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts of EInvalidInput ("%s" is the refused text).
inline constexpr const char* kInvalidDate = "\"%s\" no es una fecha válida";
inline constexpr const char* kInvalidTime = "\"%s\" no es una hora válida";
inline constexpr const char* kInvalidInteger = "\"%s\" no es un valor entero válido";
inline constexpr const char* kInvalidFloat = "\"%s\" no es un valor real válido";
inline constexpr const char* kInvalidChars = "\"%s\" contiene caracteres que no se pueden guardar";

// Sets the field's value from text a user typed. A text the field refuses
// (conversion, range or code page) raises EInvalidInput with the catalogue's
// text for the field's type; the field keeps its value.
void SetFieldTextFromInput(TField* field, const std::string& text);

// CR LF (and a lone CR) as one line break, and back.
QString FieldTextToLines(const std::string& text);
std::string LinesToFieldText(const QString& text);

}  // namespace tk
