#pragma once
// ReadRtf: turns an RTF document into the paragraphs and character runs of a
// QTextDocument. It understands the part of RTF that plain documents use:
// groups, paragraphs (\par), line breaks (\line), tabs (\tab), bold (\b),
// italic (\i), underline (\ul, \ulnone), the font size in half-points (\fs),
// the colour table with \cf, \plain, escaped characters (\\, \{, \}), bytes
// written as \'hh (Windows-1252) and Unicode characters \uN followed by the
// \ucN replacement characters it skips. The font table, the style sheet, the
// document information, pictures, other known destinations and every "\*"
// destination are read past without showing anything; an unknown control
// word is ignored.
//
// A malformed document raises ERtfError and leaves the document empty: one
// that does not start with "{\rtf", a "}" without its "{", groups left open
// at the end, nesting deeper than MaxDepth, a control word or number longer
// than RTF allows, a \'hh that is not hexadecimal, a \binN running past the
// end. Reading is linear in the input and never recurses: the document holds
// at most one character per input byte.

#include <QTextDocument>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tk {

class ERtfError : public std::runtime_error {
 public:
  explicit ERtfError(const std::string& message) : std::runtime_error(message) {}
};

struct TRtfLimits {
  // Groups open at once.
  int32_t MaxDepth = 256;
  // Bytes of a document file (LoadFromFile refuses larger files).
  int64_t MaxBytes = 16 * 1024 * 1024;
};

// Replaces the document's content with the RTF text's.
void ReadRtf(std::string_view rtf, QTextDocument& document, const TRtfLimits& limits = {});

}  // namespace tk
