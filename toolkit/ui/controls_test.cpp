// Controls: key replacement and case in edits, labels sized to their text,
// speed-button groups, menus and actions, timers on the virtual clock, pages.
#include "toolkit/ui/combo_box.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTabBar>

#include <memory>

#include "toolkit/ui/actions.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/testing/ui_test_kit.h"
#include "toolkit/ui/timer.h"

namespace tk {
namespace {

// Drives edits, labels, speed buttons, menus, timers, pages and lists with simulated mouse and
// keyboard input, then compares their state and the events they raised with expected values. The
// fixture gives each test a new form with one focused edit, and tests add further controls to that
// form or to a child of it. A recurring theme is the difference between a change made by code and
// one made by the user, so handlers mostly count calls or append to a vector. Table-driven tests
// reuse one window for their cases, so each case first resets what it depends on.
class ControlsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(400, 300);
    edit_ = new TEdit(form_.get());
    edit_->SetName(QStringLiteral("Edit"));
    edit_->SetBounds(10, 10, 150, 21);
    // A Qt widget takes keyboard focus only in an active window, so the form is shown and
    // activated before SetFocus. TypeText names no target and relies on that focus.
    test::ShowAndActivate(form_.get());
    edit_->SetFocus();
  }
  std::unique_ptr<TForm> form_;
  TEdit* edit_ = nullptr;
};

TEST_F(ControlsWindow, KeyPressMayReplaceOrDropTheKey) {
  struct Case {
    const char* name;
    // The key arrives by reference: what the handler leaves in it is what the edit inserts.
    TKeyPressEvent handler;
    const char* typed;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no handler", nullptr, "1,5", "1,5"},
      {"point becomes comma",
       [](TObject*, QChar& key) {
         if (key == u'.') key = u',';
       },
       "1.5", "1,5"},
      {"letters dropped",
       [](TObject*, QChar& key) {
         // A null QChar drops the key, so "a1b2" keeps only "12".
         if (key.isLetter()) key = QChar();
       },
       "a1b2", "12"},
      {"everything upper-cased by the handler", [](TObject*, QChar& key) { key = key.toUpper(); },
       "niño", "NIÑO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same edit serves all cases: the text is cleared and the handler replaced, so nothing
    // carries over from the case before.
    edit_->SetText(QString());
    edit_->OnKeyPress = c.handler;
    test::TypeText(QString::fromUtf8(c.typed));
    EXPECT_EQ(edit_->Text().toStdString(), c.text);
  }
}

TEST_F(ControlsWindow, CharCaseWorksCharacterByCharacterWithinMaxLength) {
  struct Case {
    TEditCharCase charCase;
    // Zero means no limit: all nine characters of "straße ñá" are kept.
    int32_t maxLength;
    const char* typed;
    const char* text;
  };
  // Case is mapped one character to one, so ß stays as it is instead of becoming "SS". That is why
  // "aßcd" still fits a limit of 4 as "AßCD".
  const std::vector<Case> cases = {
      {ecUpperCase, 0, "straße ñá", "STRAßE ÑÁ"}, {ecUpperCase, 4, "aßcd", "AßCD"},
      {ecUpperCase, 3, "abcdef", "ABC"},          {ecLowerCase, 0, "ÁRBOL Ñ", "árbol ñ"},
      {ecNormal, 5, "MiXto!", "MiXto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    edit_->SetCharCase(c.charCase);
    edit_->SetMaxLength(c.maxLength);
    edit_->SetText(QString());
    test::TypeText(QString::fromUtf8(c.typed));
    EXPECT_EQ(edit_->Text().toStdString(), c.text);
    // Text set by code follows the same rules.
    edit_->SetText(QString::fromUtf8(c.typed));
    EXPECT_EQ(edit_->Text().toStdString(), c.text);
  }
}

TEST_F(ControlsWindow, PasswordEditShowsStarsAndCaretPosition) {
  edit_->SetPasswordChar(u'*');
  edit_->SetMaxLength(12);
  // Seventeen characters are typed against a limit of 12, so the final "largo" is lost.
  test::TypeText(QStringLiteral("secreto-muy-largo"));
  EXPECT_EQ(edit_->Text(), QStringLiteral("secreto-muy-"));
  // displayText is what QLineEdit paints, one star per character, while Text keeps the real
  // characters.
  EXPECT_EQ(edit_->displayText(), QString(12, u'*'));
  EXPECT_EQ(edit_->SelStart(), 12);
  // With the caret in the middle, a full edit must neither overwrite a character nor push out the
  // last one.
  edit_->SetSelStart(3);
  test::TypeText(QStringLiteral("X"));  // full: nothing more goes in
  EXPECT_EQ(edit_->Text(), QStringLiteral("secreto-muy-"));
}

TEST_F(ControlsWindow, LabelTakesItsTextsNaturalWidthOrWrapsAtItsWidth) {
  auto* label = new TLabel(form_.get());
  label->SetBounds(10, 50, 10, 10);
  // The ampersand marks the shortcut letter and is not part of the shown text, so the width is
  // measured on "Guardar" alone. Setting the caption also replaces the 10 by 10 size.
  label->SetCaption(QStringLiteral("&Guardar"));
  EXPECT_EQ(label->text(), QStringLiteral("Guardar"));
  const QFontMetrics metrics(label->font());
  EXPECT_EQ(label->Width(), metrics.horizontalAdvance(QStringLiteral("Guardar")));
  EXPECT_EQ(label->Height(), metrics.height());
  label->SetAlignment(taRightJustify);
  // Taken after the alignment is set and before the caption grows, so the longer text has to show
  // up as a smaller Left.
  const int32_t right = label->Left() + label->Width();
  label->SetCaption(QStringLiteral("Guardar examen"));
  EXPECT_EQ(label->Left() + label->Width(), right);  // right-justified labels keep their right edge
  const QString longText = QString(QStringLiteral("palabra ")).repeated(40);
  label->SetAlignment(taLeftJustify);
  label->SetCaption(longText);
  // The unwrapped line must be wider than 450, or wrapping at 450 below would prove nothing.
  EXPECT_GT(label->Width(), 450);
  label->SetWordWrap(true);
  label->SetWidth(450);
  // With word wrap on, the given width stands and only the height follows the text.
  label->AdjustBounds();
  EXPECT_EQ(label->Width(), 450);
  EXPECT_GE(label->Height(), 3 * metrics.height());
}

struct SpeedButtonCase {
  const char* name;
  bool allowAllUp;
  // Steps: positive n clicks button n with the mouse; negative n sets button -n
  // down by code; 0 sets button 1 up by code.
  std::vector<int> steps;
  std::vector<bool> down;  // buttons 1..3 after the steps
  // Counts mouse clicks only, as SetDown raises no OnClick: steps {1, -3} give 1.
  int clicks;
};

TEST_F(ControlsWindow, SpeedButtonGroups) {
  // Steps {2, 2} show the difference all-up makes: without it the second click leaves button 2
  // down, with it the button comes up. Both clicks raise OnClick either way, so the count is 2 in
  // both cases.
  const std::vector<SpeedButtonCase> cases = {
      {"exclusive", false, {1, 2, 3}, {false, false, true}, 3},
      {"clicking the down button keeps it down", false, {2, 2}, {false, true, false}, 2},
      {"all may be up", true, {2, 2}, {false, false, false}, 2},
      {"down by code releases the others", false, {1, -3}, {false, false, true}, 1},
      {"up by code refused without all-up", false, {-1, 0}, {true, false, false}, 0},
      {"up by code allowed with all-up", true, {-1, 0}, {false, false, false}, 0},
  };
  for (const SpeedButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new panel per case means three new buttons, all up, with no group state left from the case
    // before.
    auto* panel = new TPanel(form_.get());
    panel->SetBounds(10, 100, 300, 40);
    panel->show();
    std::vector<TSpeedButton*> buttons;
    int clicks = 0;
    for (int i = 0; i < 3; ++i) {
      auto* button = new TSpeedButton(panel);
      button->SetBounds(5 + 80 * i, 5, 75, 30);
      button->SetCaption(QStringLiteral("B%1").arg(i + 1));
      button->SetGroupIndex(1);
      button->OnClick = [&](TObject*) { ++clicks; };
      button->show();
      buttons.push_back(button);
    }
    // Set on button 1 only, yet the "all may be up" case clicks button 2: the setting holds for
    // the whole group.
    buttons[0]->SetAllowAllUp(c.allowAllUp);
    for (int step : c.steps) {
      // Steps count from 1 and the vector from 0, so step 1 is index 0 and step -3 is index 2.
      if (step > 0) test::ClickOn(buttons[static_cast<size_t>(step - 1)]);
      if (step < 0) buttons[static_cast<size_t>(-step - 1)]->SetDown(true);
      if (step == 0) buttons[0]->SetDown(false);
    }
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(buttons[i]->Down(), c.down[i]) << "button " << i + 1;
      // Down is the toolkit's state and isChecked is Qt's; the two must agree.
      EXPECT_EQ(buttons[i]->isChecked(), c.down[i]) << "button " << i + 1;
    }
    EXPECT_EQ(clicks, c.clicks);
    // The buttons go with their panel. The next panel takes the same rectangle, so a panel left
    // behind would share its place under the mouse.
    delete panel;
  }
}

TEST_F(ControlsWindow, UngroupedSpeedButtonNeverStaysDown) {
  auto* button = new TSpeedButton(form_.get());
  button->SetBounds(10, 100, 75, 30);
  button->show();
  // No group index is set here, so neither SetDown nor a click may leave the button down.
  button->SetDown(true);
  test::ClickOn(button);
  EXPECT_FALSE(button->Down());
  EXPECT_FALSE(button->isChecked());
}

TEST_F(ControlsWindow, ActionsDriveTheirMenuItemsAndButtons) {
  auto* action = new TAction(form_.get());
  action->SetCaption(QStringLiteral("&Temas"));
  action->SetHint(QStringLiteral("Mantenimiento de temas"));
  int executed = 0;
  action->OnExecute = [&](TObject* sender) {
    // The sender is the action itself, whether the button or the menu item started it.
    EXPECT_EQ(sender, action);
    ++executed;
  };
  auto* button = new TSpeedButton(form_.get());
  button->SetBounds(10, 100, 75, 30);
  button->show();
  button->SetAction(action);
  auto* menu = new TPopupMenu(form_.get());
  // The item starts without a caption and takes "&Temas" from the action.
  TMenuItem* item = menu->Items()->AddItem(QString());
  item->SetAction(action);
  EXPECT_EQ(button->text(), QStringLiteral("&Temas"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Mantenimiento de temas"));
  EXPECT_EQ(item->QtAction()->text(), QStringLiteral("&Temas"));
  test::ClickOn(button);
  item->QtAction()->trigger();
  EXPECT_EQ(executed, 2);
  // Disabling the action disables both controls tied to it, and Execute returns false without
  // calling OnExecute, so the count stays at 2.
  action->SetEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(item->QtAction()->isEnabled());
  EXPECT_FALSE(action->Execute());
  EXPECT_EQ(executed, 2);
  // A control's own OnClick goes before the action.
  action->SetEnabled(true);
  int own = 0;
  button->OnClick = [&](TObject*) { ++own; };
  test::ClickOn(button);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(executed, 2);
  delete action;  // the controls forget it
  test::ClickOn(button);
  item->Click();
  EXPECT_EQ(own, 2);
}

TEST_F(ControlsWindow, PopupMenuRunsOnPopupAndTheChosenItemRadioItemsExclusive) {
  auto* menu = new TPopupMenu(form_.get());
  std::vector<std::string> events;
  TMenuItem* first = menu->Items()->AddItem(QStringLiteral("&Primero"),
                                            [&](TObject*) { events.push_back("first"); });
  menu->Items()->AddItem(QStringLiteral("-"));
  TMenuItem* sub = menu->Items()->AddItem(QStringLiteral("&Más"));
  sub->OnClick = [&](TObject*) { events.push_back("submenu opened"); };
  TMenuItem* a = sub->AddItem(QStringLiteral("A"));
  TMenuItem* b = sub->AddItem(QStringLiteral("B"));
  a->SetRadioItem(true);
  b->SetRadioItem(true);
  a->SetChecked(true);
  // Checking one radio item unchecks the other in the same submenu.
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked());
  EXPECT_TRUE(b->QtAction()->isChecked());
  EXPECT_TRUE(menu->Items()->Items(1)->QtAction()->isSeparator());
  menu->OnPopup = [&](TObject*) {
    events.push_back("popup");
    // Triggering a disabled QAction does nothing, so "first" can appear in events only if OnPopup
    // ran before the choice and enabled the item again.
    first->SetEnabled(true);
  };
  first->SetEnabled(false);
  // Popup returns only once the menu closes, so what happens inside the open menu is queued
  // beforehand, ending with close.
  test::OnNextModal([&](QWidget* popup) {
    EXPECT_EQ(popup, menu->Menu());
    // Emitting aboutToShow stands for the user opening the submenu, which runs its OnClick.
    emit sub->SubMenu()->aboutToShow();
    first->QtAction()->trigger();
    popup->close();
  });
  const QPoint at = form_->mapToGlobal(QPoint(50, 50));
  menu->Popup(at.x(), at.y());
  EXPECT_EQ(events, (std::vector<std::string>{"popup", "submenu opened", "first"}));
  EXPECT_EQ(test::PendingModalActions(), 0);
}

TEST_F(ControlsWindow, TimerFiresOnTheVirtualClockWhileEnabled) {
  test::VirtualClock clock;
  auto* timer = new TTimer(form_.get());
  std::vector<int64_t> ticks;
  timer->SetInterval(50);
  timer->OnTimer = [&](TObject*) { ticks.push_back(clock.NowMs()); };
  // Ticks fall due at 50 and 100; the one at 150 is not reached.
  clock.Advance(120);
  EXPECT_EQ(ticks, (std::vector<int64_t>{50, 100}));
  timer->SetInterval(400);  // restarts from now
  // The clock stands at 120 when the interval changes, so the next tick comes at 120 + 400 = 520.
  // Advancing to 620 stops short of the one after, at 920.
  clock.Advance(500);
  EXPECT_EQ(ticks, (std::vector<int64_t>{50, 100, 520}));
  timer->SetEnabled(false);
  clock.Advance(1000);
  EXPECT_EQ(ticks.size(), 3u);
  delete timer;
  EXPECT_EQ(clock.RunningTimers(), 0);
}

TEST_F(ControlsWindow, PageControlWithAndWithoutTabs) {
  auto* pages = new TPageControl(form_.get());
  pages->SetBounds(10, 40, 300, 200);
  std::vector<TTabSheet*> sheets;
  std::vector<std::string> shown;
  for (const char* caption : {"Presentación", "Temas"}) {
    auto* sheet = new TTabSheet(pages);
    sheet->SetCaption(QString::fromUtf8(caption));
    // The caption pointer is captured by value because the loop variable changes with each sheet.
    sheet->OnShow = [&shown, caption](TObject*) { shown.push_back(caption); };
    sheets.push_back(sheet);
  }
  pages->show();
  test::ProcessEvents();
  int changes = 0;
  pages->OnChange = [&](TObject*) { ++changes; };
  // A change by code still runs the sheet's OnShow, which is why "Temas" appears in shown while
  // changes stays at 0.
  pages->SetActivePageIndex(1);
  EXPECT_EQ(pages->ActivePage(), sheets[1]);
  EXPECT_EQ(changes, 0);                // by code: no OnChange
  pages->tabBar()->setCurrentIndex(0);  // as a user would
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"Presentación", "Temas", "Presentación"}));
  pages->SetTabsVisible(false);
  EXPECT_FALSE(pages->tabBar()->isVisible());
  EXPECT_EQ(sheets[1]->PageIndex(), 1);
}

TEST_F(ControlsWindow, ListAndComboReportUserChoicesOnly) {
  auto* list = new TListBox(form_.get());
  list->SetBounds(10, 40, 150, 100);
  list->SetItems({QStringLiteral("Enero"), QStringLiteral("Febrero"), QStringLiteral("Marzo")});
  list->show();
  int listClicks = 0;
  list->OnClick = [&](TObject*) { ++listClicks; };
  list->SetItemIndex(2);
  EXPECT_EQ(listClicks, 0);
  // An item view takes mouse input on its viewport, and visualItemRect is in viewport coordinates.
  test::ClickOn(list->viewport(), list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(listClicks, 1);

  auto* combo = new TComboBox(form_.get());
  combo->SetStyle(csDropDownList);
  combo->SetBounds(200, 40, 150, 21);
  combo->SetItems({QStringLiteral("Uno"), QStringLiteral("Dos")});
  combo->show();
  int changes = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  combo->SetItemIndex(1);
  EXPECT_EQ(changes, 0);
  combo->setFocus();
  // Up moves from item 1 to item 0 and, being the user's choice, raises OnChange once.
  test::PressKey(Qt::Key_Up);
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tk
