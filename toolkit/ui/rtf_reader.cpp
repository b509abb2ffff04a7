/*
 * Turns RTF bytes into formatted text in a QTextDocument, in one pass from front to back. ReadRtf
 * checks the size and runs a TRtfParser, whose main loop sends braces to the group stack,
 * backslashes to ControlWord and other bytes to Text. The top of the stack holds the current
 * formatting and says whether text is shown, skipped or read as colours. Shown characters gather
 * in run_ until the style changes or a paragraph ends; Flush then inserts them. Errors are thrown
 * from deep inside the parser, and ReadRtf empties the document before passing them on.
 */
#include "toolkit/ui/rtf_reader.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>

#include <algorithm>
#include <vector>

#include "platform/code_page.h"
#include "toolkit/data/text_utils.h"

namespace tk {
namespace {

// The size of text without \fs: 12 points.
constexpr int32_t kDefaultHalfPoints = 24;
// Sizes outside this range (in half-points) are taken as its nearest end.
constexpr int32_t kMinHalfPoints = 2;
constexpr int32_t kMaxHalfPoints = 3276;
// RTF control words have at most 32 letters and their numbers at most 10
// digits; anything longer is not RTF.
constexpr int32_t kMaxWordLetters = 32;
// Ten digits cannot overflow the int64_t they are collected in; Word clamps the result to 32 bits.
constexpr int32_t kMaxNumberDigits = 10;
// Entries of a colour table.
constexpr size_t kMaxColours = 4096;

// Where a group's text goes: into the document, nowhere, or into the colour table.
enum class TDestination : uint8_t { kText, kSkip, kColourTable };

// What a group inherits from the group around it and restores at its end.
struct TGroupState {
  TDestination destination = TDestination::kText;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int32_t halfPoints = kDefaultHalfPoints;
  int32_t colour = 0;
  // Characters that follow \uN in place of it, for readers without Unicode.
  int32_t unicodeSkip = 1;
};

// The character format of a run of text.
struct TRunStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int32_t halfPoints = kDefaultHalfPoints;
  int32_t colour = 0;
  // Decides whether the next character can join the current run.
  bool operator==(const TRunStyle&) const = default;
};

// Destinations whose text is never shown.
bool IsSkippedDestination(std::string_view word) {
  // Compared as whole words, so variants such as headerl and headerr need entries of their own.
  static constexpr std::string_view kSkipped[] = {"fonttbl",
                                                  "filetbl",
                                                  "stylesheet",
                                                  "listtable",
                                                  "listoverridetable",
                                                  "revtbl",
                                                  "rsidtbl",
                                                  "info",
                                                  "pict",
                                                  "object",
                                                  "header",
                                                  "headerl",
                                                  "headerr",
                                                  "headerf",
                                                  "footer",
                                                  "footerl",
                                                  "footerr",
                                                  "footerf",
                                                  "footnote",
                                                  "themedata",
                                                  "colorschememapping",
                                                  "latentstyles",
                                                  "datastore",
                                                  "xmlnstbl",
                                                  "generator",
                                                  "nonshppict",
                                                  "shp",
                                                  "fldinst",
                                                  "pn",
                                                  "bkmkstart",
                                                  "bkmkend",
                                                  "annotation",
                                                  "atnid",
                                                  "atnauthor"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

// Good for one Run: the position, group stack and colours are not reset. It keeps a view of the
// text and a reference to the limits, so both must outlive it.
class TRtfParser {
 public:
  TRtfParser(std::string_view rtf, QTextDocument& document, const TRtfLimits& limits)
      : rtf_(rtf), cursor_(&document), limits_(limits) {}

  void Run() {
    SkipSpace();
    // Besides rejecting other files, this ensures the loop's first character is "{". A group is
    // then open until the last brace ends the loop, which State relies on, as it reads the top of
    // the stack unchecked.
    if (rtf_.substr(at_, 5) != "{\\rtf") Fail("the text does not start with {\\rtf");
    while (at_ < rtf_.size()) {
      const char c = rtf_[at_];
      if (c == '{') {
        ++at_;
        OpenGroup();
      } else if (c == '}') {
        ++at_;
        CloseGroup();
        // Whatever follows the last brace is ignored.
        if (groups_.empty()) break;  // the document's last brace
      } else if (c == '\\') {
        ++at_;
        ControlWord();
      } else {
        ++at_;
        groupStart_ = false;
        // Line ends of the RTF text are not text.
        if (c != '\r' && c != '\n') Text(static_cast<uint8_t>(c));
      }
    }
    if (!groups_.empty()) Fail("the document ends inside an open group");
    // Text after the last \par is still in run_ and would be lost without this.
    Flush();
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    // Reports how far reading had got, which may be just past the character at fault.
    throw ERtfError(Format("%s (byte %d)", {what, static_cast<int64_t>(at_)}));
  }

  TGroupState& State() { return groups_.back(); }

  void SkipSpace() {
    while (at_ < rtf_.size() &&
           (rtf_[at_] == ' ' || rtf_[at_] == '\r' || rtf_[at_] == '\n' || rtf_[at_] == '\t'))
      ++at_;
  }

  void OpenGroup() {
    // With a MaxDepth of 16, the 17th group open at once fails.
    if (static_cast<int32_t>(groups_.size()) >= limits_.MaxDepth)
      Fail("groups are nested too deeply");
    // A copy of the enclosing state, so changes inside the group vanish when CloseGroup pops it.
    // This also makes groups nested in a skipped one skipped.
    TGroupState inner = groups_.empty() ? TGroupState() : groups_.back();
    groups_.push_back(inner);
    skipping_ = 0;
    groupStart_ = true;
  }

  void CloseGroup() {
    if (groups_.empty()) Fail("a group is closed that was never opened");
    // Stores a last colour that has no ";" after it.
    if (State().destination == TDestination::kColourTable) EndColourEntry(false);
    groups_.pop_back();
    skipping_ = 0;
    groupStart_ = false;
  }

  // Reads what follows a backslash.
  void ControlWord() {
    if (at_ >= rtf_.size()) Fail("the document ends after a backslash");
    const char first = rtf_[at_];
    // Saved before the flag is cleared: \* has its meaning only as the first thing in a group.
    const bool starOfGroup = groupStart_;
    groupStart_ = false;
    if (!IsLetter(first)) {
      ++at_;
      ControlSymbol(first, starOfGroup);
      return;
    }
    const size_t wordStart = at_;
    while (at_ < rtf_.size() && IsLetter(rtf_[at_])) {
      // 32 letters pass; the 33rd fails.
      if (static_cast<int32_t>(at_ - wordStart) >= kMaxWordLetters)
        Fail("a control word is too long");
      ++at_;
    }
    const std::string_view word = rtf_.substr(wordStart, at_ - wordStart);
    bool hasNumber = false;
    int64_t number = 0;
    bool negative = false;
    if (at_ < rtf_.size() && rtf_[at_] == '-') {
      negative = true;
      ++at_;
    }
    const size_t digitsStart = at_;
    while (at_ < rtf_.size() && rtf_[at_] >= '0' && rtf_[at_] <= '9') {
      if (static_cast<int32_t>(at_ - digitsStart) >= kMaxNumberDigits) Fail("a number is too long");
      number = number * 10 + (rtf_[at_] - '0');
      ++at_;
    }
    // Kept apart from the value because \b turns bold on while \b0 turns it off, though number is
    // 0 for both.
    hasNumber = at_ > digitsStart;
    if (negative && !hasNumber) Fail("a minus sign has no number");
    if (negative) number = -number;
    // One space ends a control word and belongs to it.
    if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;
    Word(word, hasNumber, number);
  }

  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  static int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void ControlSymbol(char symbol, bool starOfGroup) {
    switch (symbol) {
      case '\\':
      case '{':
      case '}':
        Text(static_cast<uint8_t>(symbol));
        break;
      case '\'': {
        // Both digits must be present before they are read; at_ already stands behind the quote.
        if (rtf_.size() - at_ < 2) Fail("the document ends inside a \\'hh");
        const int32_t high = HexDigit(rtf_[at_]);
        const int32_t low = HexDigit(rtf_[at_ + 1]);
        if (high < 0 || low < 0) Fail("\\' is not followed by two hexadecimal digits");
        at_ += 2;
        // \'fa is 15 * 16 + 10 = 250, which is "ú" in code page 1252.
        Text(static_cast<uint8_t>(high * 16 + low));
        break;
      }
      case '*':
        // A destination this reader may not know: skipped whole.
        if (starOfGroup) State().destination = TDestination::kSkip;
        break;
      case '~':
        Character(0x00A0);
        break;
      case '_':
        Character(0x2011);
        break;
      case '-':
        // An optional hyphen shows only where a line breaks.
        Character(0x00AD);
        break;
      case '\r':
      case '\n':
        // A backslash before a line end is a paragraph end.
        Paragraph();
        break;
      case '\t':
        Character(u'\t');
        break;
      default:
        // Other symbols (\|, \:) have nothing to show.
        CountSkipped();
        break;
    }
  }

  // The order of the tests matters. \bin comes first because its bytes must be jumped over even in
  // skipped groups, where a brace among them would upset the group count. Destinations come next,
  // then the colour table's own words, and formatting last, for shown text alone.
  void Word(std::string_view word, bool hasNumber, int64_t number) {
    const int32_t value = static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
    TGroupState& state = State();
    if (word == "bin") {
      // Raw bytes follow: they are never text.
      if (!hasNumber || number < 0) Fail("\\bin has no byte count");
      // The sign was checked above, so the cast keeps the value. The count is compared with what
      // is left, not added to at_, so it cannot overflow.
      if (static_cast<uint64_t>(number) > rtf_.size() - at_) Fail("\\bin runs past the end");
      at_ += static_cast<size_t>(number);
      return;
    }
    if (IsSkippedDestination(word)) {
      state.destination = TDestination::kSkip;
      return;
    }
    if (word == "colortbl") {
      // A colour table inside a skipped group stays skipped. In shown text, a later table replaces
      // the earlier one.
      if (state.destination == TDestination::kText) {
        state.destination = TDestination::kColourTable;
        colours_.clear();
        colourOpen_ = false;
      }
      return;
    }
    if (state.destination == TDestination::kColourTable) {
      ColourComponent(word, value);
      return;
    }
    if (state.destination == TDestination::kSkip) return;

    if (word == "u") {
      if (!hasNumber) return;
      // The number is a signed 16-bit code unit.
      const int32_t unit = value < 0 ? value + 65536 : value;
      if (unit >= 0 && unit <= 0xFFFF) Character(static_cast<char16_t>(unit));
      skipping_ = state.unicodeSkip;
      return;
    }
    if (CountSkipped()) return;
    if (word == "par") {
      Paragraph();
    } else if (word == "line") {
      // A new line within the same paragraph, unlike \par.
      Character(QChar::LineSeparator);
    } else if (word == "tab" || word == "cell") {
      // Tables are flattened: a tab after each cell, and \row ends the line as a paragraph.
      Character(u'\t');
    } else if (word == "row") {
      Paragraph();
    } else if (word == "b") {
      state.bold = !hasNumber || value != 0;
    } else if (word == "i") {
      state.italic = !hasNumber || value != 0;
    } else if (word == "ul") {
      state.underline = !hasNumber || value != 0;
    } else if (word == "ulnone") {
      state.underline = false;
    } else if (word == "fs") {
      state.halfPoints =
          hasNumber ? std::clamp(value, kMinHalfPoints, kMaxHalfPoints) : kDefaultHalfPoints;
    } else if (word == "cf") {
      // Just the index is kept; FormatOf looks the colour up when the run is inserted.
      state.colour = hasNumber ? value : 0;
    } else if (word == "uc") {
      state.unicodeSkip = hasNumber ? std::clamp(value, 0, 16) : 1;
    } else if (word == "plain") {
      state.bold = state.italic = state.underline = false;
      state.halfPoints = kDefaultHalfPoints;
      state.colour = 0;
    } else if (word == "emdash") {
      Character(0x2014);
    } else if (word == "endash") {
      Character(0x2013);
    } else if (word == "bullet") {
      Character(0x2022);
    } else if (word == "lquote") {
      Character(0x2018);
    } else if (word == "rquote") {
      Character(0x2019);
    } else if (word == "ldblquote") {
      Character(0x201C);
    } else if (word == "rdblquote") {
      Character(0x201D);
    }
  }

  // After \uN, the next characters stand in for it: true while one is
  // being passed over.
  bool CountSkipped() {
    if (skipping_ <= 0) return false;
    --skipping_;
    return true;
  }

  // ---- the colour table: "\redR\greenG\blueB;" per entry, ";" alone for
  // the automatic colour.
  void ColourComponent(std::string_view word, int32_t value) {
    // Components the entry leaves out stay 0, because EndColourEntry resets colour_ to black.
    const int channel = std::clamp(value, 0, 255);
    if (word == "red") {
      colourOpen_ = true;
      colour_.setRed(channel);
    } else if (word == "green") {
      colourOpen_ = true;
      colour_.setGreen(channel);
    } else if (word == "blue") {
      colourOpen_ = true;
      colour_.setBlue(channel);
    }
  }

  // Called with true at a ";" and with false at the end of the group, where there is an entry to
  // store just if a component was seen.
  void EndColourEntry(bool semicolon) {
    if (!semicolon && !colourOpen_) return;
    // A lone ";" stores an invalid colour to keep the numbering: ";\red0\green0\blue128;" gives
    // entry 0 without a colour and entry 1 blue. Entries past the limit are dropped, and text that
    // uses them gets no colour.
    if (colours_.size() < kMaxColours) colours_.push_back(colourOpen_ ? colour_ : QColor());
    colour_ = QColor(0, 0, 0);
    colourOpen_ = false;
  }

  // ---- text
  void Text(uint8_t byte) {
    TGroupState& state = State();
    if (state.destination == TDestination::kColourTable) {
      if (byte == ';') EndColourEntry(true);
      return;
    }
    // Tested before CountSkipped, so skipped text leaves the count alone.
    if (state.destination == TDestination::kSkip) return;
    if (CountSkipped()) return;
    Character(platform::TCodePage::Get(1252).ToUnicode(byte));
  }

  void Character(char16_t unit) {
    const TGroupState& state = State();
    if (state.destination != TDestination::kText) return;
    const TRunStyle style = StyleOf(state);
    // Compares styles rather than watching groups, so text runs on across a brace or a repeated \b
    // without a break. A change of style writes the old run out first, in the style it was
    // collected with.
    if (style != runStyle_) {
      Flush();
      runStyle_ = style;
    }
    run_.append(QChar(unit));
  }

  void Paragraph() {
    const TGroupState& state = State();
    if (state.destination != TDestination::kText) return;
    // The pending text belongs to the paragraph that ends here, so it has to go in before the
    // break.
    Flush();
    // The paragraph's mark takes the character format in force at its end,
    // so an empty paragraph is as high as a line of that size.
    cursor_.setBlockCharFormat(FormatOf(StyleOf(state)));
    cursor_.insertBlock();
  }

  static TRunStyle StyleOf(const TGroupState& state) {
    return {state.bold, state.italic, state.underline, state.halfPoints, state.colour};
  }

  QTextCharFormat FormatOf(const TRunStyle& style) const {
    QTextCharFormat format;
    format.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(style.italic);
    format.setFontUnderline(style.underline);
    // Half-points to points: 28 gives 14, and 21 gives 10.5.
    format.setFontPointSize(style.halfPoints / 2.0);
    const auto colour = static_cast<size_t>(style.colour);
    // Index 0, negative indexes, ones past the table and entries without a colour leave the
    // foreground unset, so the box's own text colour shows.
    if (style.colour > 0 && colour < colours_.size() && colours_[colour].isValid())
      format.setForeground(colours_[colour]);
    return format;
  }

  // Inserts the collected run with its style and empties it; does nothing when there is none, so
  // callers need not check.
  void Flush() {
    if (run_.isEmpty()) return;
    // \u pairs make the characters beyond U+FFFF; a half of a pair alone is
    // shown as the replacement character.
    for (qsizetype i = 0; i < run_.size(); ++i) {
      const QChar c = run_[i];
      if (c.isHighSurrogate() && i + 1 < run_.size() && run_[i + 1].isLowSurrogate()) {
        // Steps over the low half as well, which would otherwise be taken for a lone one in the
        // next round.
        ++i;
      } else if (c.isSurrogate()) {
        run_[i] = QChar::ReplacementCharacter;
      }
    }
    cursor_.insertText(run_, FormatOf(runStyle_));
    run_.clear();
  }

  std::string_view rtf_;
  QTextCursor cursor_;
  const TRtfLimits& limits_;
  // The next byte to read; it moves forward and never back.
  size_t at_ = 0;
  // The open groups, innermost last.
  std::vector<TGroupState> groups_;
  bool groupStart_ = false;
  int32_t skipping_ = 0;
  std::vector<QColor> colours_;
  QColor colour_{0, 0, 0};
  // True once the current entry has a component, which tells black from no colour at all.
  bool colourOpen_ = false;
  QString run_;
  // The style of the characters in run_; it may differ from the current group's until the next
  // character arrives.
  TRunStyle runStyle_;
};

}  // namespace

// Clears the document before the size check, so that a text refused there leaves it empty as well.
void ReadRtf(std::string_view rtf, QTextDocument& document, const TRtfLimits& limits) {
  document.clear();
  // LoadFromFile makes the same check on the file's size; this one covers text handed in directly.
  if (static_cast<int64_t>(rtf.size()) > limits.MaxBytes) {
    throw ERtfError(Format("larger than %d bytes", {limits.MaxBytes}));
  }
  try {
    TRtfParser(rtf, document, limits).Run();
  } catch (...) {
    // Part of the text may be in already: "{\rtf1 Licencia {\b de uso" inserts "Licencia " at the
    // change to bold and fails at the end. The error then goes on unchanged.
    document.clear();
    throw;
  }
}

}  // namespace tk
