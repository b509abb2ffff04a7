/*
 * Loads RTF files into a text box. LoadFromFile reads the whole file into memory, lets ReadRtf
 * fill the box's document under limits_, and adds the file name to the reader's errors, which
 * cannot know it. Stream errors pass through unchanged.
 */
#include "toolkit/ui/rich_edit.h"

#include <string>

#include "toolkit/data/stream.h"
#include "toolkit/data/text_utils.h"

namespace tk {

TRichEdit::TRichEdit(QWidget* parent) : TWidget<QTextEdit>(parent) {
  setAcceptRichText(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  SetScrollBars(ssNone);
}

void TRichEdit::SetScrollBars(TScrollStyle style) {
  scrollBars_ = style;
  ApplyScrollBars(this, style);
}

void TRichEdit::SetCtl3D(bool ctl3D) {
  ctl3D_ = ctl3D;
  ApplyCtl3D(this, ctl3D);
}

void TRichEdit::LoadFromFile(const QString& fileName) {
  clear();
  const std::string name = fileName.toStdString();
  TFileStream file(name, fmOpenRead, true);
  const int64_t size = file.Size();
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > limits_.MaxBytes) {
    throw ERtfError(
        Format("Invalid RTF file \"%s\": larger than %d bytes", {name, limits_.MaxBytes}));
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  file.ReadBuffer(bytes.data(), size);
  try {
    ReadRtf(bytes, *document(), limits_);
  } catch (const ERtfError& error) {
    throw ERtfError(Format("Invalid RTF file \"%s\": %s", {name, error.what()}));
  }
  // Inserting the text pushed the box's own cursor along to the end; this brings it, and the view,
  // back to the beginning.
  moveCursor(QTextCursor::Start);
}

}  // namespace tk
