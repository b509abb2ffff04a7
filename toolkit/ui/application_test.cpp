// The application object: every escaping exception reaches the hook once and
// the windows go on; the screen cursor; help on F1; minimise and restore;
// monitors; user input through ProcessMessages.
#include "toolkit/ui/application.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/testing/ui_test_kit.h"
#include "toolkit/ui/timer.h"

namespace tk {
namespace {

using test::OnNextModal;

// A window with two edits and a button; the test decides which event raises.
class TFaultyForm : public TForm {
 public:
  explicit TFaultyForm(QWidget* owner) : TForm(owner) {
    SetClientSize(320, 120);
    First = new TEdit(this);
    First->SetName(QStringLiteral("First"));
    First->SetBounds(10, 10, 120, 21);
    Second = new TEdit(this);
    Second->SetName(QStringLiteral("Second"));
    Second->SetBounds(10, 40, 120, 21);
    Button = new TButton(this);
    Button->SetName(QStringLiteral("Button"));
    Button->SetCaption(QStringLiteral("&Fallar"));
    Button->SetBounds(10, 80, 80, 25);
    Ok = new TButton(this);
    Ok->SetName(QStringLiteral("Ok"));
    Ok->SetCaption(QStringLiteral("&Aceptar"));
    Ok->SetBounds(100, 80, 80, 25);
    // Together with being the default button, this lets Enter close a modal window with mrOk.
    Ok->SetModalResult(mrOk);
    Ok->SetDefault(true);
  }
  TEdit* First;
  TEdit* Second;
  TButton* Button;
  TButton* Ok;
};

// A widget whose own paint raises, for the application's last net.
class TBrokenPainter : public TWidget<QWidget> {
 public:
  explicit TBrokenPainter(QWidget* parent) : TWidget<QWidget>(parent) {}
  bool broken = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (broken) {
      // Cleared before the throw, so that a later repaint succeeds and the hook counts a single
      // fault.
      broken = false;
      throw std::runtime_error("fault");
    }
  }
};

struct FaultCase {
  const char* name;
  // Arms the fault on the shown form and sets it off; returns the sender.
  std::function<TObject*(TFaultyForm*, test::VirtualClock&)> trigger;
};

std::vector<FaultCase> FaultCases() {
  auto raise = [](const char* what) {
    return [what](TObject*) { throw std::runtime_error(what); };
  };
  return {
      {"click",
       [raise](TFaultyForm* f, test::VirtualClock&) {
         f->Button->OnClick = raise("fault");
         test::ClickOn(f->Button);
         return f->Button;
       }},
      {"key",
       [](TFaultyForm* f, test::VirtualClock&) {
         // Written out because OnKeyDown takes other arguments than the handlers made by raise.
         f->First->OnKeyDown = [](TObject*, uint16_t&, TShiftState) {
           throw std::runtime_error("fault");
         };
         f->First->SetFocus();
         test::PressKey(Qt::Key_A);
         return f->First;
       }},
      {"timer",
       [raise](TFaultyForm* f, test::VirtualClock& clock) {
         auto* timer = new TTimer(f);
         timer->SetInterval(100);
         timer->OnTimer = [timer](TObject*) {
           // Stopped before the throw: the clock advances 250 ms, so an interval of 100 would
           // otherwise fire at 100 and at 200 and give two faults.
           timer->SetEnabled(false);
           throw std::runtime_error("fault");
         };
         clock.Advance(250);
         return timer;
       }},
      {"form paint event",
       [raise](TFaultyForm* f, test::VirtualClock&) {
         f->OnPaint = [f](TObject*) {
           // The handler takes itself off first, since any further paint of the form would raise
           // again.
           f->OnPaint = nullptr;
           throw std::runtime_error("fault");
         };
         f->repaint();
         test::ProcessEvents();
         return f;
       }},
      {"widget paint",
       [](TFaultyForm* f, test::VirtualClock&) {
         auto* painter = new TBrokenPainter(f);
         painter->SetBounds(200, 10, 50, 50);
         painter->show();
         painter->repaint();
         test::ProcessEvents();
         return painter;
       }},
      {"focus leaving",
       [raise](TFaultyForm* f, test::VirtualClock&) {
         f->First->SetFocus();
         test::ProcessEvents();
         // Set only once First has the focus, so that the move to Second is what fires it.
         f->First->OnExit = raise("fault");
         f->Second->SetFocus();
         test::ProcessEvents();
         return f->First;
       }},
      {"focus entering",
       [raise](TFaultyForm* f, test::VirtualClock&) {
         f->First->SetFocus();
         test::ProcessEvents();
         // Second is armed while First holds the focus; the next line moves the focus and sets off
         // the fault.
         f->Second->OnEnter = raise("fault");
         f->Second->SetFocus();
         test::ProcessEvents();
         return f->Second;
       }},
  };
}

// The parameter is an index into FaultCases, so each test builds its own list and picks one case
// from it.
class HookTest : public ::testing::TestWithParam<size_t> {};

// The fault is set off in a window shown modally three loops deep; it reaches
// the hook once with its sender, and afterwards the innermost window still
// answers Enter and every loop ends with its own result.
TEST_P(HookTest, ReachesTheHookOnceThreeLoopsDeepAndTheLoopsGoOn) {
  const FaultCase c = FaultCases()[GetParam()];
  SCOPED_TRACE(c.name);
  test::RecordingHook hook;
  test::VirtualClock clock;
  TObject* sender = nullptr;
  std::vector<TModalResult> results;
  // Calls itself from inside the modal loop: depth 1 opens 2, 2 opens 3, and 3 sets off the fault.
  // It is a std::function because a lambda held in an auto variable could not name itself. Results
  // are added from the innermost window outwards.
  std::function<void(int)> open = [&](int depth) {
    std::unique_ptr<TFaultyForm> form(CreateForm<TFaultyForm>(nullptr));
    // Has to be registered before ShowModal below, which does not return until the window has
    // closed.
    OnNextModal([&, depth, f = form.get()](QWidget*) {
      if (depth < 3) {
        // Comes back when the deeper window has closed; only then does this depth go on to press
        // Enter in its own.
        open(depth + 1);
      } else {
        sender = c.trigger(f, clock);
        test::ProcessEvents();
        EXPECT_EQ(hook.Count(), 1);
      }
      test::WaitUntilActive(f);
      // Enter clicks whichever button has the focus. In the click case Button still has its
      // throwing handler, so Enter there would raise a second fault instead of closing the window.
      f->Ok->SetFocus();
      test::PressKey(Qt::Key_Return);
    });
    results.push_back(form->ShowModal());
  };
  open(1);
  test::ProcessEvents();
  // Checked again after all three loops have ended, so a fault reported twice or late would show
  // up here.
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_EQ(hook.Entries()[0].sender, sender);
  EXPECT_EQ(hook.Entries()[0].message, "fault");
  EXPECT_EQ(results, (std::vector<TModalResult>{mrOk, mrOk, mrOk}));
}

// Seven cases give the indexes 0 to 6; a case added to FaultCases is picked up without a change
// here.
INSTANTIATE_TEST_SUITE_P(Faults, HookTest, ::testing::Range<size_t>(0, FaultCases().size()));

TEST(HookTest, AThousandFaultsInARowEachReachTheHook) {
  test::RecordingHook hook;
  std::unique_ptr<TFaultyForm> form(CreateForm<TFaultyForm>(nullptr));
  test::ShowAndActivate(form.get());
  int32_t clicks = 0;
  form->Button->OnClick = [&](TObject*) {
    ++clicks;
    // The running number ties each hook entry to its click, so the last entry shows that click
    // 1000 was reported in its place.
    throw std::runtime_error("fault " + std::to_string(clicks));
  };
  for (int i = 0; i < 1000; ++i) test::ClickOn(form->Button);
  EXPECT_EQ(clicks, 1000);
  ASSERT_EQ(hook.Count(), 1000);
  EXPECT_EQ(hook.Entries().back().message, "fault 1000");
  EXPECT_TRUE(form->isVisible());
}

// Each step sets the screen cursor; Qt's override stack then holds at most
// one entry, with the cursor's shape.
TEST(ScreenTest, CursorIsOneOverrideEntryWhateverTheSequence) {
  struct Step {
    TCursor set;
    bool overridden;
    // Compared only when overridden is true; the arrow in the crDefault steps just fills the
    // field.
    Qt::CursorShape shape;
  };
  // Covers a single set and reset, several changes in a row, the same cursor set twice, and a
  // reset when nothing is set.
  const std::vector<std::vector<Step>> sequences = {
      {{crHourGlass, true, Qt::WaitCursor}, {crDefault, false, Qt::ArrowCursor}},
      {{crHourGlass, true, Qt::WaitCursor},
       {crSQLWait, true, Qt::BusyCursor},
       {crSizeAll, true, Qt::SizeAllCursor},
       {crDefault, false, Qt::ArrowCursor}},
      {{crHandPoint, true, Qt::PointingHandCursor},
       {crHandPoint, true, Qt::PointingHandCursor},
       {crHourGlass, true, Qt::WaitCursor},
       {crDefault, false, Qt::ArrowCursor},
       {crDefault, false, Qt::ArrowCursor}},
  };
  for (const auto& sequence : sequences) {
    for (const Step& step : sequence) {
      Screen().SetCursor(step.set);
      EXPECT_EQ(Screen().Cursor(), step.set);
      const QCursor* current = QGuiApplication::overrideCursor();
      ASSERT_EQ(current != nullptr, step.overridden);
      if (!current) continue;
      EXPECT_EQ(current->shape(), step.shape);
      // Exactly one entry: taking it off leaves none.
      QGuiApplication::restoreOverrideCursor();
      EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
      // Puts back the entry taken off for the check, so the next step starts from the stack that
      // SetCursor left.
      QGuiApplication::setOverrideCursor(QCursor(step.shape));
    }
  }
  Screen().SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ScreenTest, FakeMonitorsGiveSizeMonitorRectangleAndCentring) {
  // Two monitors side by side: the second starts at x = 640, where the first one ends.
  test::FakeScreens screens({QRect(0, 0, 640, 480), QRect(640, 0, 1024, 768)});
  // The size is that of the first monitor, not the 1664 pixels both span together.
  EXPECT_EQ(Screen().Width(), 640);
  EXPECT_EQ(Screen().Height(), 480);
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetBorderStyle(bsSingle);
  form->SetClientSize(194, 100);  // 200 x 125 with the frame
  form->SetPosition(poScreenCenter);
  form->Show();
  // The form lands at 220 and 177: (480 - 125) / 2 is 177.5, cut to a whole number by the integer
  // division.
  EXPECT_EQ(form->Left(), (640 - 200) / 2);
  EXPECT_EQ(form->Top(), (480 - 125) / 2);
  EXPECT_EQ(Screen().MonitorRectOf(form.get()), QRect(0, 0, 640, 480));
  // From x = 900 the 200 pixel wide window reaches to 1100, wholly inside the second monitor.
  form->move(900, 100);
  EXPECT_EQ(Screen().MonitorRectOf(form.get()), QRect(640, 0, 1024, 768));
}

TEST(ApplicationTest, F1AsksForHelpWithTheFocusedControlsContext) {
  std::unique_ptr<TFaultyForm> form(CreateForm<TFaultyForm>(nullptr));
  form->SetHelpContext(110);
  form->First->SetHelpContext(210);
  std::vector<int32_t> asked;
  Application()->OnHelp = [&](uint16_t command, int32_t data, bool& callHelp) {
    EXPECT_EQ(command, HELP_CONTEXT);
    asked.push_back(data);
    callHelp = false;
    return true;
  };
  test::ShowAndActivate(form.get());
  form->First->SetFocus();
  test::PressKey(Qt::Key_F1);
  form->Second->SetFocus();  // no context of its own: the form's
  test::PressKey(Qt::Key_F1);
  // The handler refers to a local variable of this test and the application outlives it, so it has
  // to come off before the test returns.
  Application()->OnHelp = nullptr;
  EXPECT_EQ(asked, (std::vector<int32_t>{210, 110}));
  EXPECT_TRUE(form->First->Text().isEmpty());  // F1 typed nothing
}

TEST(ApplicationTest, MinimisingAndRestoringTheMainFormFireTheHooks) {
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  // A form made without an owner becomes the main form only if there is none yet, so this also
  // checks that earlier tests have freed theirs.
  ASSERT_EQ(Application()->MainForm(), form.get());
  std::vector<std::string> events;
  Application()->OnMinimize = [&](TObject*) { events.push_back("minimize"); };
  Application()->OnRestore = [&](TObject*) { events.push_back("restore"); };
  test::ShowAndActivate(form.get());
  Application()->Minimize();
  // The hooks fire from window state events, so the minimising has to be worked off before the
  // restore is asked for.
  test::ProcessEvents();
  Application()->Restore();
  test::ProcessEvents();
  Application()->OnMinimize = nullptr;
  Application()->OnRestore = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"minimize", "restore"}));
}

TEST(ApplicationTest, ProcessMessagesLetsUserInputThrough) {
  std::unique_ptr<TFaultyForm> form(CreateForm<TFaultyForm>(nullptr));
  test::ShowAndActivate(form.get());
  form->First->SetFocus();
  // Qt's queue takes over the event and does not deliver it yet, which is why the edit is still
  // empty at the first check.
  QCoreApplication::postEvent(form->First,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
  EXPECT_TRUE(form->First->Text().isEmpty());
  Application()->ProcessMessages();
  EXPECT_EQ(form->First->Text(), QStringLiteral("x"));
}

TEST(ApplicationTest, DelayRunsOnTheVirtualClock) {
  test::VirtualClock clock;
  std::vector<int64_t> ticks;
  TTimer timer(nullptr);
  timer.SetInterval(400);
  timer.OnTimer = [&](TObject*) { ticks.push_back(clock.NowMs()); };
  // With an interval of 400 the timer is due five times in 2000 ms; the last tick falls exactly on
  // the end of the delay and still counts.
  Delay(2000);
  EXPECT_EQ(clock.NowMs(), 2000);
  EXPECT_EQ(ticks, (std::vector<int64_t>{400, 800, 1200, 1600, 2000}));
  // Left enabled, the timer would have ticked again at 2400 and 2800 during the next 1000 ms.
  timer.SetEnabled(false);
  clock.Advance(1000);
  EXPECT_EQ(ticks.size(), 5u);
}

}  // namespace
}  // namespace tk
