/*
 * Lays a report out, band by band, into prepared pages. Execute walks the rows, ProcessRow picks
 * the group headers a row opens and prints them and the detail, and each band is measured by
 * Layout, positioned by a Place method and turned into page items by EmitFragment. They share y_,
 * the top of the next band, which moves from the top margin towards footerTop_; StartPage sets
 * both, so it has to run before a band is placed. EndPage hands page_ to pages_ and then lets
 * outside code run, which may delete pages_.
 */
#include "toolkit/report/report_run.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/format_settings.h"

namespace tk {

namespace {

// The tolerance absorbs floating-point noise: 30.0000000001 gives 30 instead of a unit too many,
// while 43.2 still gives 44.
int32_t Ceil(double value) {
  return static_cast<int32_t>(std::ceil(value - 1e-6));
}

}  // namespace

TReportRun::TReportRun(TReport& report, TQRPrinter& pages, std::function<void()> letMessagesThrough)
    : report_(report),
      pages_(pages),
      letMessagesThrough_(std::move(letMessagesThrough)),
      alive_(&pages) {
  if (TDataSet* dataSet = report.DataSet()) rows_ = DataSetRows(*dataSet);
  // Plain pointers into the report's own list, so the group headers must stay in the report until
  // the run ends.
  for (const auto& group : report.GroupHeaders()) groups_.push_back(group.get());
  groupValues_.resize(groups_.size());
  groupOpen_.assign(groups_.size(), false);
}

void TReportRun::Execute() {
  if (report_.BeforePrint) report_.BeforePrint(report_);
  runDateTime_ = report_.Clock ? report_.Clock() : platform::Now();
  if (rows_) {
    rows_->First();
    hasRow_ = !rows_->Eof();
  }
  // Without a dataset hasRow_ stays false too, so such a report prints only with PrintIfEmpty. It
  // then gets its page header and footer but no group or detail, because the row loop does not
  // start.
  if (!hasRow_ && !report_.PrintIfEmpty) {
    pages_.Finish(false);
    pages_.NotifyPageAvailable(0);
    return;
  }
  StartPage(0);
  try {
    // Testing hasRow_ first also protects against a null rows_. TRunAbandoned is not caught here:
    // it has to skip the EndPage below, which would use the deleted pages.
    for (; hasRow_ && !rows_->Eof(); rows_->Next()) ProcessRow();
  } catch (const TRunCancelled&) {
    // CheckCancel throws only while a page is open, so the page begun before the cancel is still
    // closed and added below, and Finish learns of the cancel there.
    cancelled_ = true;
  }
  EndPage(true);
}

QString TReportRun::FieldText(const QString& fieldName) {
  return rows_ ? rows_->FieldText(fieldName) : QString();
}

void TReportRun::CheckCancel() const {
  if (pages_.CancelRequested()) throw TRunCancelled{};
}

// A group header prints when its own value or that of a group before it changes. Going from (A, 1)
// to (B, 1) sets changed to 0, so both headers print although the second value is the same. When
// nothing changes, changed equals count and only the detail prints.
void TReportRun::ProcessRow() {
  const size_t count = groups_.size();
  size_t changed = count;
  std::vector<QString> values(count);
  for (size_t i = 0; i < count; ++i) {
    values[i] = FieldText(groups_[i]->GroupField);
    if (changed == count && (!groupOpen_[i] || values[i] != groupValues_[i])) changed = i;
  }
  for (size_t i = changed; i < count; ++i) {
    groupValues_[i] = values[i];
    groupOpen_[i] = false;
  }
  for (size_t i = changed; i < count; ++i) {
    // The pageHasBody_ test keeps a forced break from leaving an empty page, for instance before
    // the first group of the report. Passing i reprints only the headers before this one, which is
    // itself about to print.
    if (groups_[i]->ForceNewPage && pageHasBody_) NewPage(i);
    PrintFlowing(*groups_[i], i);
    groupOpen_[i] = true;
  }
  if (TReportBand* detail = report_.Band(bkDetail)) PrintFlowing(*detail, count);
}

// The page number rises before any band is laid out, because the texts of the footer and header
// read it through PageNumber.
void TReportRun::StartPage(size_t reprintGroups) {
  page_ = TPreparedPage();
  ++pageNumber_;
  const TPageSetup& setup = report_.Page;
  y_ = setup.TopMargin;
  pageHasBody_ = false;

  // The footer is laid out as the page opens, so the page knows where its
  // body ends; it is placed when the page closes.
  footer_.clear();
  int32_t footerHeight = 0;
  // Footer texts and BeforePrint calls are evaluated here, with the row that is current as the
  // page opens. The room is reserved even if PrintLastPageFooter is off, since it is not yet known
  // whether this page is the last.
  for (TReportBand* band = report_.Band(bkPageFooter); band; band = band->Child()) {
    if (!CallBeforePrint(*band)) break;
    footer_.push_back(Layout(*band));
    footerHeight += footer_.back().Height;
  }
  // With a page height of 2970, a bottom margin of 100 and a footer of 48, the body ends at 2822.
  footerTop_ = setup.PageHeight() - setup.BottomMargin - footerHeight;

  if (TReportBand* header = report_.Band(bkPageHeader);
      header && (pageNumber_ > 1 || report_.PrintFirstPageHeader)) {
    PrintFixed(*header);
  }
  for (size_t i = 0; i < reprintGroups && i < groups_.size(); ++i) {
    if (groups_[i]->ReprintOnNewPage && groupOpen_[i]) PrintFixed(*groups_[i]);
  }
  bodyTop_ = y_;
}

void TReportRun::EndPage(bool last) {
  if (!last || report_.PrintLastPageFooter) {
    const TPageSetup& setup = report_.Page;
    const int32_t bottom = setup.PageHeight() - setup.BottomMargin;
    // Jumping to footerTop_ puts the footer at the bottom of the page however short the body is.
    y_ = footerTop_;
    for (const TBandLayout& layout : footer_) PlaceFixed(layout, bottom);
  }
  pages_.AddPage(std::move(page_));
  page_ = TPreparedPage();
  if (last) pages_.Finish(cancelled_);
  pages_.NotifyPageAvailable(pageNumber_);
  // alive_ turns null when the pages are destroyed, while the reference pages_ would dangle. It is
  // tested after each call that can run outside code, before anything else uses pages_.
  if (!alive_) throw TRunAbandoned{};
  if (letMessagesThrough_) {
    letMessagesThrough_();
    if (!alive_) throw TRunAbandoned{};
  }
}

void TReportRun::NewPage(size_t reprintGroups) {
  EndPage(false);
  StartPage(reprintGroups);
}

bool TReportRun::CallBeforePrint(TReportBand& band) {
  bool print = true;
  if (band.BeforePrint) band.BeforePrint(band, print);
  return print;
}

void TReportRun::PrintFlowing(TReportBand& band, size_t reprintGroups) {
  for (TReportBand* b = &band; b; b = b->Child()) {
    CheckCancel();
    // BeforePrint comes before Layout, so sizes, fonts or texts it changes count in the measuring.
    // Refusing a band also drops the child bands after it.
    if (!CallBeforePrint(*b)) return;
    PlaceFlowing(Layout(*b), reprintGroups);
  }
}

void TReportRun::PrintFixed(TReportBand& band) {
  for (TReportBand* b = &band; b; b = b->Child()) {
    if (!CallBeforePrint(*b)) return;
    PlaceFixed(Layout(*b), footerTop_);
  }
}

// Measures a band and wraps its texts; element positions stay relative to the band. The result
// keeps a pointer to the band, whose frame and colour are read only when it is emitted.
TReportRun::TBandLayout TReportRun::Layout(const TReportBand& band) {
  TBandLayout layout;
  layout.Band = &band;
  layout.DesignHeight = std::max(0, band.Height);
  const int32_t bandWidth = report_.Page.BandWidth();
  int32_t growth = 0;
  for (const auto& element : band.Elements()) {
    TElementLayout e;
    e.Top = element->Top;
    e.DesignHeight = std::max(0, element->Height);
    e.Height = e.DesignHeight;
    e.Alignment = element->Alignment;
    e.Width = element->FullBandWidth ? bandWidth : std::max(0, element->Width);
    if (const auto* text = dynamic_cast<const TReportTextElement*>(element.get())) {
      e.IsText = true;
      e.Stretch = text->Stretch;
      e.Font = text->Font;
      // The minimum of 1 also keeps LinesFitting from dividing by zero.
      e.LineHeight = std::max(1.0, LineHeight(text->Font));
      const QString content = text->Text(*this);
      const bool autoSize = text->AutoSize && !text->Stretch && !text->FullBandWidth;
      if (autoSize) {
        e.Lines = SplitLines(content);
        double widest = 0;
        for (const QString& line : e.Lines) widest = std::max(widest, TextWidth(e.Font, line));
        e.Width = Ceil(widest);
      } else {
        e.Lines = WrapText(e.Font, content, e.Width);
      }
      const int32_t needed = LinesHeight(e, static_cast<int32_t>(e.Lines.size()));
      if (e.Stretch) {
        e.Height = std::max(e.DesignHeight, needed);
        // The band grows by the largest growth of a single text, not by the sum. A band of 60
        // whose text of 40 needs 100 becomes 120 high, which keeps the gap below the text.
        growth = std::max(growth, e.Height - e.DesignHeight);
      } else {
        // A box that does not stretch shows the lines its height holds, and
        // at least the first.
        const int32_t shown = std::max(1, LinesFitting(e, e.Height));
        if (e.Lines.size() > shown) e.Lines = e.Lines.mid(0, shown);
        // A box lower than a line still shows (and holds) its first line.
        e.Height = std::max(e.Height, LinesHeight(e, static_cast<int32_t>(e.Lines.size())));
      }
      if (autoSize && !element->AlignToBand) {
        // The box grows away from its alignment.
        const int32_t spare = element->Width - e.Width;
        // A design width of 200 and a text 120 wide leave 80 spare: right alignment moves the box
        // by 80, centring by 40. A text wider than its design width makes spare negative, so the
        // box extends to the left.
        e.Left = element->Left + (e.Alignment == raRight    ? spare
                                  : e.Alignment == raCenter ? spare / 2
                                                            : 0);
      } else {
        e.Left = element->Left;
      }
    } else if (const auto* picture = dynamic_cast<const TReportPicture*>(element.get())) {
      e.Left = element->Left;
      e.Picture = pages_.AddPicture(picture->Picture, e.Width, e.Height);
      if (e.Picture < 0) continue;  // no picture: nothing printed
    } else {
      continue;
    }
    // Overrides the Left chosen above; full width wins over alignment to the band.
    if (element->FullBandWidth) {
      e.Left = 0;
    } else if (element->AlignToBand) {
      e.Left = e.Alignment == raRight    ? bandWidth - e.Width
               : e.Alignment == raCenter ? (bandWidth - e.Width) / 2
                                         : 0;
    }
    layout.Elements.push_back(std::move(e));
  }
  layout.Height = layout.DesignHeight + growth;
  return layout;
}

// Rounds the total, not each line: three lines of 14.4 take 44, not 45.
int32_t TReportRun::LinesHeight(const TElementLayout& element, int32_t count) {
  return count <= 0 ? 0 : Ceil(count * element.LineHeight);
}

int32_t TReportRun::LinesFitting(const TElementLayout& element, int32_t space) {
  if (space <= 0) return 0;
  // The small addition saves a line when a quotient falls just short of a whole number; the loop
  // takes it back if the rounded height exceeds the space. A space of 43 holds two lines of 14.4,
  // as three need 44.
  int32_t count = static_cast<int32_t>(std::floor(space / element.LineHeight + 1e-6));
  while (count > 0 && LinesHeight(element, count) > space) --count;
  return std::max(0, count);
}

void TReportRun::PlaceFixed(const TBandLayout& layout, int32_t limit) {
  // A band of 48 placed at 2800 with a limit of 2822 gets 22; one starting beyond the limit gets
  // 0.
  const int32_t height = std::min(layout.Height, std::max(0, limit - y_));
  std::vector<int32_t> from(layout.Elements.size(), 0);
  std::vector<int32_t> to(layout.Elements.size());
  for (size_t i = 0; i < layout.Elements.size(); ++i) {
    to[i] = static_cast<int32_t>(layout.Elements[i].Lines.size());
  }
  EmitFragment(layout, y_, height, from, to, true);
  y_ += height;
}

void TReportRun::PlaceFlowing(const TBandLayout& layout, size_t reprintGroups) {
  const size_t count = layout.Elements.size();
  std::vector<int32_t> next(count, 0);
  std::vector<int32_t> end(count);
  for (size_t i = 0; i < count; ++i) end[i] = static_cast<int32_t>(layout.Elements[i].Lines.size());

  if (layout.Height <= footerTop_ - y_) {
    EmitFragment(layout, y_, layout.Height, next, end, true);
    y_ += layout.Height;
    pageHasBody_ = true;
    return;
  }
  // A band that fits an empty page moves to the next page. One that does not
  // is split: it starts here when what does not stretch fits here whole and
  // every stretching text shows a line, else at the top of the next page.
  if (pageHasBody_) {
    // Only a page that already has body content offers this choice; on an empty one, moving on
    // would gain no room.
    const int32_t space = footerTop_ - y_;
    bool startsHere = layout.Height > footerTop_ - bodyTop_;
    for (const TElementLayout& e : layout.Elements) {
      startsHere =
          startsHere && (e.Stretch ? e.Lines.isEmpty() || LinesFitting(e, space - e.Top) > 0
                                   : e.Top + e.Height <= space);
    }
    if (!startsHere) NewPage(reprintGroups);
    // Measured again because the header, footer and reprinted groups of the new page may leave a
    // different amount of room.
    if (layout.Height <= footerTop_ - y_) {
      EmitFragment(layout, y_, layout.Height, next, end, true);
      y_ += layout.Height;
      pageHasBody_ = true;
      return;
    }
  }

  // The band fills the rest of the page and its stretching texts continue on
  // the next pages; what cannot go on even there is cut.
  bool first = true;
  for (;;) {
    const int32_t space = std::max(0, footerTop_ - y_);
    int32_t needed = 0;
    if (!first) {
      for (size_t i = 0; i < count; ++i) {
        const TElementLayout& e = layout.Elements[i];
        if (next[i] >= end[i]) continue;
        const int32_t padding = std::max(0, layout.DesignHeight - (e.Top + e.DesignHeight));
        // The last fragment keeps the designed gap under the text. In a band of 60, a text at 5
        // with height 40 has a padding of 15; three remaining lines of 14.4 then need 5 + 44 + 15
        // = 64.
        needed = std::max(needed, e.Top + LinesHeight(e, end[i] - next[i]) + padding);
      }
      if (needed <= space) {
        EmitFragment(layout, y_, needed, next, end, false);
        y_ += needed;
        pageHasBody_ = true;
        return;
      }
    }
    std::vector<int32_t> to = next;
    bool progress = false;
    bool remaining = false;
    for (size_t i = 0; i < count; ++i) {
      const TElementLayout& e = layout.Elements[i];
      if (!e.Stretch) {
        to[i] = first ? end[i] : next[i];
        continue;
      }
      to[i] = std::min(end[i], next[i] + LinesFitting(e, space - e.Top));
      progress = progress || to[i] > next[i];
      remaining = remaining || to[i] < end[i];
    }
    EmitFragment(layout, y_, space, next, to, first);
    y_ += space;
    pageHasBody_ = true;
    // Without the progress test, a text whose top lies below the available space would ask for new
    // pages forever.
    if (!remaining || !progress) return;
    for (size_t i = 0; i < count; ++i) next[i] = layout.Elements[i].Stretch ? to[i] : end[i];
    first = false;
    // Checked before NewPage, while this page is still open for Execute to close.
    CheckCancel();
    NewPage(reprintGroups);
  }
}

void TReportRun::EmitFragment(const TBandLayout& layout, int32_t y, int32_t height,
                              const std::vector<int32_t>& from, const std::vector<int32_t>& to,
                              bool first) {
  const TPageSetup& setup = report_.Page;
  const TReportBand& band = *layout.Band;
  const bool cut = first && height < layout.Height;
  TPreparedItem box;
  box.Kind = ikBox;
  box.Band = band.Kind();
  box.Left = setup.LeftMargin;
  box.Top = y;
  box.Width = setup.BandWidth();
  box.Height = height;
  box.Frame = band.Frame & fsAll;
  box.Filled = band.Color.isValid();
  if (box.Filled) box.FillColor = band.Color.rgba();
  page_.Items.push_back(box);

  for (size_t i = 0; i < layout.Elements.size(); ++i) {
    const TElementLayout& e = layout.Elements[i];
    if (!first && !e.Stretch) continue;
    // Without a cut there is no limit, so an element reaching below its band is emitted whole.
    const int32_t space = cut ? height - e.Top : INT32_MAX;
    if (space <= 0) continue;
    TPreparedItem item;
    item.Band = band.Kind();
    item.Left = setup.LeftMargin + e.Left;
    item.Top = y + e.Top;
    item.Width = e.Width;
    item.Alignment = e.Alignment;
    if (e.Picture >= 0) {
      item.Kind = ikPicture;
      item.Picture = e.Picture;
      item.PictureHeight = e.Height;
      item.Height = std::min(e.Height, space);
    } else {
      // PlaceFixed passes all lines, so its cut happens here: a height of 22 and a top of 5 leave
      // 17, one line of 16.
      const int32_t last = cut ? std::min(to[i], from[i] + LinesFitting(e, space)) : to[i];
      if (last <= from[i]) continue;
      const bool whole = from[i] == 0 && last == static_cast<int32_t>(e.Lines.size());
      item.Kind = ikText;
      item.Font = e.Font;
      item.Text = e.Lines.mid(from[i], last - from[i]).join(QLatin1Char('\n'));
      // A complete text keeps its laid-out height, which may exceed its lines; a part is as high
      // as the lines it shows.
      item.Height = std::min(whole ? e.Height : LinesHeight(e, last - from[i]), space);
    }
    page_.Items.push_back(std::move(item));
  }
}

}  // namespace tk
