/*
 * Drives a dataset from a row of tool buttons. The constructor builds one button for each
 * TNavigateBtn value, and a click goes through BtnClick, which calls the matching dataset method
 * and then OnClick. PlaceButtons decides which buttons show and where, UpdateButtons which are
 * enabled; the two are independent, so a hidden button still has its enabled state kept up. The
 * enum value is the index that ties the names, hints, enabled flags and widgets together.
 */
#include "toolkit/ui/db_navigator.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "toolkit/ui/event_guard.h"

namespace tk {

namespace {

struct TButtonInfo {
  const char* name;
  const char* hint;
};

// Indexed by TNavigateBtn, so the entries must stay in the order of the enum. The first text
// becomes the widget's object name, the second its default tooltip.
constexpr TButtonInfo kButtonInfo[kNavigateButtonCount] = {
    {"First", "Primer registro"},    {"Prior", "Registro anterior"},
    {"Next", "Registro siguiente"},  {"Last", "Último registro"},
    {"Insert", "Insertar registro"}, {"Delete", "Borrar registro"},
    {"Edit", "Editar registro"},     {"Post", "Guardar cambios"},
    {"Cancel", "Cancelar cambios"},  {"Refresh", "Actualizar datos"},
};

// The question the delete button asks while ConfirmDelete is on.
constexpr const char* kDeleteQuestion = "¿Borrar registro?";

// The button's picture, drawn in the given colour.
QPixmap NavigatorGlyph(TNavigateBtn button, const QColor& color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 2));
  painter.setBrush(color);
  auto triangle = [&](QPointF a, QPointF b, QPointF c) { painter.drawPolygon(QPolygonF{a, b, c}); };
  switch (button) {
    case nbFirst:
      painter.drawLine(QPointF(4, 3), QPointF(4, 13));
      triangle({12, 3}, {12, 13}, {6, 8});
      break;
    case nbPrior:
      triangle({11, 3}, {11, 13}, {5, 8});
      break;
    case nbNext:
      triangle({5, 3}, {5, 13}, {11, 8});
      break;
    case nbLast:
      painter.drawLine(QPointF(12, 3), QPointF(12, 13));
      triangle({4, 3}, {4, 13}, {10, 8});
      break;
    case nbInsert:
      painter.drawLine(QPointF(8, 3), QPointF(8, 13));
      painter.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbDelete:
      painter.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbEdit:
      triangle({3, 11}, {13, 11}, {8, 4});
      break;
    case nbPost:
      painter.setBrush(Qt::NoBrush);
      painter.drawPolyline(QPolygonF{{3, 8}, {7, 12}, {13, 4}});
      break;
    case nbCancel:
      painter.drawLine(QPointF(4, 4), QPointF(12, 12));
      painter.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case nbRefresh: {
      painter.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. This
      // one starts at twelve o'clock and runs 270 degrees round to three, leaving the top right
      // quarter open for the arrow head.
      painter.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
      painter.setBrush(color);
      triangle({8, 1}, {8, 6}, {12, 3.5});
      break;
    }
  }
  return pixmap;
}

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : TWidget<QWidget>(parent) {
  dataLink_.SetVisualControl(true);
  visibleButtons_ = TButtonSet{nbFirst,  nbPrior, nbNext, nbLast,   nbInsert,
                               nbDelete, nbEdit,  nbPost, nbCancel, nbRefresh};
  for (int32_t i = 0; i < kNavigateButtonCount; ++i) {
    const auto button = static_cast<TNavigateBtn>(i);
    auto* widget = new QToolButton(this);
    widget->setObjectName(QString::fromLatin1(kButtonInfo[i].name));
    widget->setToolTip(QString::fromUtf8(kButtonInfo[i].hint));
    // A click leaves the focus in the control being edited.
    widget->setFocusPolicy(Qt::NoFocus);
    // Holding the button down repeats only the single steps; repeating makes no sense for the
    // others, and would be harmful for Delete.
    widget->setAutoRepeat(button == nbPrior || button == nbNext);
    QIcon icon;
    icon.addPixmap(NavigatorGlyph(button, Qt::black), QIcon::Normal);
    // The grey picture is supplied here, so the look of a disabled button does not depend on the
    // style's own greying.
    icon.addPixmap(NavigatorGlyph(button, QColor(0xA0, 0xA0, 0xA0)), QIcon::Disabled);
    widget->setIcon(icon);
    // The lambda copies button, because the loop variable is gone by the time of a click.
    connect(widget, &QToolButton::clicked, this,
            [this, button] { Fire(this, [&] { BtnClick(button); }); });
    buttons_[static_cast<size_t>(i)] = widget;
  }
  resize(241, 25);
  PlaceButtons();
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  dataLink_.SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(TDataSource* source) {
  dataLink_.SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons) {
  visibleButtons_ = buttons;
  PlaceButtons();
}

void TDBNavigator::SetHints(const QStringList& hints) {
  // A missing or empty entry restores the default hint, and entries beyond the last button are
  // ignored. With {"", "Back"} only the second button gets a text of its own.
  for (int32_t i = 0; i < kNavigateButtonCount; ++i)
    buttons_[static_cast<size_t>(i)]->setToolTip(i < hints.size() && !hints[i].isEmpty()
                                                     ? hints[i]
                                                     : QString::fromUtf8(kButtonInfo[i].hint));
}

QString TDBNavigator::ButtonHint(TNavigateBtn button) const {
  return buttons_[button]->toolTip();
}

void TDBNavigator::PlaceButtons() {
  // Counted in a pass of its own, since each position below depends on the total. The division is
  // reached only for a visible button, so count is at least 1 there.
  int32_t count = 0;
  for (int32_t i = 0; i < kNavigateButtonCount; ++i)
    if (visibleButtons_.Contains(static_cast<TNavigateBtn>(i))) ++count;
  int32_t at = 0;
  for (int32_t i = 0; i < kNavigateButtonCount; ++i) {
    QToolButton* button = buttons_[static_cast<size_t>(i)];
    if (!visibleButtons_.Contains(static_cast<TNavigateBtn>(i))) {
      button->hide();
      continue;
    }
    // The visible buttons share the width; the first ones take the rest.
    const int32_t left = at * width() / count;
    // Each right edge is computed like the next button's left edge, so rounding leaves no gap or
    // overlap. A width of 241 over 10 buttons gives edges at 24, 48 and so on to 216, and then
    // 241: nine buttons of 24 pixels and a last one of 25.
    const int32_t right = (at + 1) * width() / count;
    button->setGeometry(left, 0, right - left, height());
    button->show();
    ++at;
  }
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceButtons();
}

void TDBNavigator::UpdateButtons() {
  const bool active = dataLink_.Active();
  // Null while the link is inactive. Each use below is guarded by active, directly or through
  // canModify, so the pointer is not followed then.
  TDataSet* dataSet = active ? dataLink_.DataSet() : nullptr;
  const bool up = active && !dataSet->Bof();
  const bool down = active && !dataSet->Eof();
  const bool canModify = active && dataSet->CanModify();
  const bool editing = active && IsEditState(dataSet->State());
  // The order must match TNavigateBtn. During an edit, Post and Cancel are on while Edit and
  // Refresh are off; Insert and Delete do not depend on the editing state.
  const bool enabled[kNavigateButtonCount] = {
      up,                                // first
      up,                                // prior
      down,                              // next
      down,                              // last
      canModify,                         // insert
      canModify && !dataSet->IsEmpty(),  // delete
      canModify && !editing,             // edit
      canModify && editing,              // post
      canModify && editing,              // cancel
      active && !editing,                // refresh
  };
  for (int32_t i = 0; i < kNavigateButtonCount; ++i)
    buttons_[static_cast<size_t>(i)]->setEnabled(enabled[i]);
}

bool TDBNavigator::AskDelete() {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                  QString::fromUtf8(kDeleteQuestion), QMessageBox::NoButton, window());
  box.setObjectName(QStringLiteral("ConfirmDelete"));
  QPushButton* yes = box.addButton(QString::fromUtf8("&Sí"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  // No is both the default and the escape button, so pressing Enter at once or closing the box
  // keeps the record.
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  // Without an active dataset the action is skipped, but OnClick still runs.
  TDataSet* dataSet = dataLink_.Active() ? dataLink_.DataSet() : nullptr;
  if (dataSet != nullptr) {
    switch (button) {
      case nbFirst:
        dataSet->First();
        break;
      case nbPrior:
        dataSet->Prior();
        break;
      case nbNext:
        dataSet->Next();
        break;
      case nbLast:
        dataSet->Last();
        break;
      case nbInsert:
        dataSet->Insert();
        break;
      case nbDelete:
        // The question is asked only while confirmDelete_ is on. After a No nothing is deleted,
        // yet OnClick below is still called.
        if (!confirmDelete_ || AskDelete()) dataSet->Delete();
        break;
      case nbEdit:
        dataSet->Edit();
        break;
      case nbPost:
        dataSet->Post();
        break;
      case nbCancel:
        dataSet->Cancel();
        break;
      case nbRefresh:
        dataSet->Refresh();
        break;
    }
  }
  // Runs after the action, so the handler sees the dataset in its new state; an exception thrown
  // by the action skips it.
  if (OnClick) OnClick(this, button);
}

}  // namespace tk
