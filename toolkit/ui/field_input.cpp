/*
 * Carries typed text into a field and converts memo line breaks both ways. SetFieldTextFromInput
 * lets the field do the conversion and turns its exceptions into EInvalidInput, with a message
 * picked by field type. FieldTextToLines and LinesToFieldText are a pair that meets at a bare LF
 * on the control's side.
 */
#include "toolkit/ui/field_input.h"

#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "toolkit/data/database_error.h"

namespace tk {
namespace {

// The catalogue's text for a refused value of a field of that type; nullptr
// when the type has none (the original error then stands).
const char* InvalidInputFormat(TFieldType type) {
  switch (type) {
    case ftDate:
    case ftDateTime:
      return kInvalidDate;
    case ftTime:
      return kInvalidTime;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
      return kInvalidInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return kInvalidFloat;
    default:
      return nullptr;
  }
}

std::string FormatInvalid(const char* format, const std::string& text) {
  std::string result(format);
  const size_t at = result.find("%s");
  // Only the first %s is replaced and the inserted text is not searched again, so a typed "%s"
  // appears as it is.
  if (at != std::string::npos) result.replace(at, 2, text);
  return result;
}

}  // namespace

void SetFieldTextFromInput(TField* field, const std::string& text) {
  try {
    field->SetText(text);
  } catch (const platform::ECodePageError&) {
    throw EInvalidInput(FormatInvalid(kInvalidChars, text));
  } catch (const platform::EConvertError&) {
    const char* format = InvalidInputFormat(field->DataType());
    // A bare throw passes the caught exception on with its own type.
    if (format == nullptr) throw;
    throw EInvalidInput(FormatInvalid(format, text));
  } catch (const EDatabaseError&) {
    // A number or a date out of the field's range.
    const char* format = InvalidInputFormat(field->DataType());
    if (format == nullptr) throw;
    throw EInvalidInput(FormatInvalid(format, text));
  }
}

QString FieldTextToLines(const std::string& text) {
  QString result = QString::fromStdString(text);
  // CR LF goes first; replacing single CRs before it would turn "a\r\nb" into two breaks.
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(u'\r', u'\n');
  return result;
}

std::string LinesToFieldText(const QString& text) {
  QString result = text;
  // Expects text without CR: an existing CR LF would become CR CR LF.
  result.replace(QChar::ParagraphSeparator, u'\n');
  result.replace(QChar::LineSeparator, u'\n');
  result.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return result.toStdString();
}

}  // namespace tk
