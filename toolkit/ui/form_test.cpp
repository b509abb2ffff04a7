// Forms: modal results through every way a modal window ends, nested three
// deep; key preview; close query; scaling; alignment and anchors; the paint
// event from the loop; embedded forms.
#include "toolkit/ui/form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

using test::FindControl;
using test::OnNextModal;

// A dialog with an edit, "Aceptar" (mrOk) and "Cancelar" (mrCancel) buttons and
// a third button without a modal result.
class TDialog : public TForm {
 public:
  explicit TDialog(QWidget* owner) : TForm(owner) {
    SetCaption(QStringLiteral("Diálogo"));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientSize(300, 120);
    Edit = new TEdit(this);
    Edit->SetName(QStringLiteral("Edit"));
    Edit->SetBounds(10, 10, 200, 21);
    BtnAceptar = new TButton(this);
    BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
    BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
    BtnAceptar->SetBounds(10, 80, 80, 25);
    BtnAceptar->SetModalResult(mrOk);
    BtnAceptar->SetDefault(true);
    BtnCancelar = new TButton(this);
    BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
    BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
    BtnCancelar->SetBounds(100, 80, 80, 25);
    BtnCancelar->SetModalResult(mrCancel);
    BtnCancelar->SetCancel(true);
    BtnOtro = new TButton(this);
    BtnOtro->SetName(QStringLiteral("BtnOtro"));
    BtnOtro->SetCaption(QStringLiteral("&Otro"));
    BtnOtro->SetBounds(190, 80, 80, 25);
    OnShow = [this](TObject*) { Edit->SetFocus(); };
  }
  TEdit* Edit;
  TButton* BtnAceptar;
  TButton* BtnCancelar;
  TButton* BtnOtro;
};

// How a case ends its dialog, run inside the dialog's loop.
struct ModalCase {
  const char* name;
  std::function<void(TDialog*)> prepare;  // before ShowModal
  std::function<void(TDialog*)> act;      // inside the loop
  TModalResult expected;
};

std::vector<ModalCase> ModalCases() {
  return {
      {"enter clicks the default button", nullptr, [](TDialog*) { test::PressKey(Qt::Key_Return); },
       mrOk},
      {"esc clicks the cancel button", nullptr, [](TDialog*) { test::PressKey(Qt::Key_Escape); },
       mrCancel},
      {"close box cancels", nullptr, [](TDialog* d) { d->close(); }, mrCancel},
      {"a click on a button", nullptr, [](TDialog* d) { test::ClickOn(d->BtnCancelar); }, mrCancel},
      {"enter clicks the focused button, not the default",
       [](TDialog* d) { d->BtnCancelar->SetModalResult(mrNo); },
       [](TDialog* d) {
         d->BtnCancelar->setFocus();
         test::PressKey(Qt::Key_Return);
       },
       mrNo},
      {"default and cancel switched while shown", nullptr,
       [](TDialog* d) {
         d->BtnAceptar->SetDefault(false);
         d->BtnCancelar->SetDefault(true);
         d->BtnCancelar->SetModalResult(mrNo);
         test::PressKey(Qt::Key_Return);
       },
       mrNo},
      {"esc does nothing without a cancel button; the close box then ends it",
       [](TDialog* d) { d->BtnCancelar->SetCancel(false); },
       [](TDialog* d) {
         test::PressKey(Qt::Key_Escape);
         EXPECT_TRUE(d->isVisible());
         EXPECT_EQ(d->ModalResult(), mrNone);
         d->close();
       },
       mrCancel},
      {"a refusing close query keeps it open until it allows",
       [](TDialog* d) {
         auto refusals = std::make_shared<int>(2);
         d->OnCloseQuery = [refusals](TObject*, bool& canClose) {
           canClose = *refusals == 0;
           if (*refusals > 0) --*refusals;
         };
       },
       [](TDialog* d) {
         // The close query runs when the loop gets control back: each step is
         // a turn of the loop.
         test::PressKey(Qt::Key_Escape);
         QTimer::singleShot(0, d, [d] {
           EXPECT_TRUE(d->isVisible());
           EXPECT_EQ(d->ModalResult(), mrNone);
           test::PressKey(Qt::Key_Return);
           QTimer::singleShot(0, d, [d] {
             EXPECT_TRUE(d->isVisible());
             test::PressKey(Qt::Key_Return);
           });
         });
       },
       mrOk},
      {"a handler resets the modal result its button set",
       [](TDialog* d) {
         auto clicks = std::make_shared<int>(0);
         d->BtnAceptar->OnClick = [d, clicks](TObject*) {
           EXPECT_EQ(d->ModalResult(), mrOk);  // set before the handler runs
           if (++*clicks == 1) d->SetModalResult(mrNone);
         };
       },
       [](TDialog* d) {
         test::ClickOn(d->BtnAceptar);
         test::ProcessEvents();
         EXPECT_TRUE(d->isVisible());
         test::ClickOn(d->BtnAceptar);
       },
       mrOk},
      {"a button without modal result leaves the dialog open", nullptr,
       [](TDialog* d) {
         test::ClickOn(d->BtnOtro);
         test::ProcessEvents();
         EXPECT_TRUE(d->isVisible());
         test::ClickOn(d->BtnAceptar);
       },
       mrOk},
  };
}

class ModalTest : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override {
    EXPECT_EQ(test::PendingModalActions(), 0);
    test::ClearModalActions();
  }
};

// The case's dialog opens three deep: the first two levels open the next one
// from their OnShow (through the next-modal action) and end with Enter; the
// case itself runs in the innermost loop. Every level must see its own result.
TEST_P(ModalTest, EndsWithTheExpectedResultThreeLoopsDeep) {
  const ModalCase c = ModalCases()[GetParam()];
  SCOPED_TRACE(c.name);
  std::vector<TModalResult> inner;
  std::function<void(int)> open = [&](int depth) {
    std::unique_ptr<TDialog> dialog(CreateForm<TDialog>(nullptr));
    dialog->SetCaption(QStringLiteral("Nivel %1").arg(depth));
    if (depth == 3) {
      if (c.prepare) c.prepare(dialog.get());
      OnNextModal([&](QWidget* w) { c.act(static_cast<TDialog*>(w)); });
    } else {
      OnNextModal([&, depth](QWidget* window) {
        open(depth + 1);
        test::WaitUntilActive(window);
        test::PressKey(Qt::Key_Return);
      });
    }
    inner.push_back(dialog->ShowModal());
    EXPECT_FALSE(dialog->isVisible());
  };
  open(1);
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_EQ(inner[0], c.expected);  // innermost ends first
  EXPECT_EQ(inner[1], mrOk);
  EXPECT_EQ(inner[2], mrOk);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModalTest, ::testing::Range<size_t>(0, ModalCases().size()));

}  // namespace
}  // namespace tk

namespace tk {
namespace {

// Key preview: the form's key events see each key first and may swallow or
// replace it; without preview they see nothing of their controls' keys.
TEST(KeyPreviewTest, FormSeesKeysFirstAndMaySwallowOrReplaceThem) {
  struct Case {
    const char* name;
    bool preview;
    TKeyEvent formKeyDown;
    TKeyPressEvent formKeyPress;
    const char* typed;
    const char* text;
    int32_t formKeys;  // key-down events the form saw
  };
  const std::vector<Case> cases = {
      {"no preview", false, nullptr, nullptr, "ab", "ab", 0},
      {"preview sees every key", true, nullptr, nullptr, "ab", "ab", 2},
      {"key down swallows B", true,
       [](TObject*, uint16_t& key, TShiftState) {
         if (key == 'B') key = 0;
       },
       nullptr, "abc", "ac", 3},
      {"key press replaces a by x", true, nullptr,
       [](TObject*, QChar& key) {
         if (key == u'a') key = u'x';
       },
       "abc", "xbc", 3},
      {"key press swallows digits", true, nullptr,
       [](TObject*, QChar& key) {
         if (key.isDigit()) key = QChar();
       },
       "a1b2", "ab", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TDialog> dialog(CreateForm<TDialog>(nullptr));
    dialog->SetKeyPreview(c.preview);
    int32_t formKeys = 0;
    dialog->OnKeyDown = [&](TObject* sender, uint16_t& key, TShiftState shift) {
      EXPECT_EQ(sender, dialog.get());
      ++formKeys;
      if (c.formKeyDown) c.formKeyDown(sender, key, shift);
    };
    dialog->OnKeyPress = c.formKeyPress;
    std::string controlKeys;
    dialog->Edit->OnKeyPress = [&](TObject*, QChar& key) { controlKeys += key.toLatin1(); };
    test::ShowAndActivate(dialog.get());
    dialog->Edit->SetFocus();
    test::TypeText(QString::fromUtf8(c.typed));
    EXPECT_EQ(dialog->Edit->Text().toStdString(), c.text);
    EXPECT_EQ(controlKeys, c.text);  // the control sees what the form let through
    EXPECT_EQ(formKeys, c.formKeys);
  }
}

// ChangeScale(90, 100): positions, sizes and fonts of the form and every
// control, the window's client area included, rounded as the layout rounds.
TEST(ScaleTest, ChangeScaleScalesFormControlsAndFonts) {
  std::unique_ptr<TDialog> dialog(CreateForm<TDialog>(nullptr));
  dialog->SetClientSize(700, 500);
  auto* panel = new TPanel(dialog.get());
  panel->SetName(QStringLiteral("PanelDatos"));
  panel->SetBounds(15, 25, 305, 155);
  auto* inner = new TLabel(panel);
  inner->SetAutoSize(false);
  inner->SetBounds(5, 5, 75, 13);
  QFont big = inner->Font();
  big.setPointSize(12);
  inner->SetFont(big);
  const int32_t formPoints = dialog->Font().pointSize();
  dialog->ChangeScale(90, 100);
  EXPECT_EQ(dialog->ClientWidth(), 630);
  EXPECT_EQ(dialog->ClientHeight(), 450);
  struct Expect {
    TControl* control;
    int32_t left, top, width, height;
  };
  for (const Expect& e : std::vector<Expect>{{panel, 14, 23, 274, 139},
                                             {inner, 5, 5, 67, 11},
                                             {dialog->BtnAceptar, 9, 72, 72, 23},
                                             {dialog->Edit, 9, 9, 180, 19}}) {
    SCOPED_TRACE(e.control->Name().toStdString());
    EXPECT_EQ(e.control->Left(), e.left);
    EXPECT_EQ(e.control->Top(), e.top);
    EXPECT_EQ(e.control->Width(), e.width);
    EXPECT_EQ(e.control->Height(), e.height);
  }
  EXPECT_EQ(inner->Font().pointSize(), 11);
  EXPECT_EQ(dialog->Font().pointSize(), MulDiv(formPoints, 90, 100));
  EXPECT_EQ(dialog->FindComponent(QStringLiteral("PanelDatos")), panel);
}

// Docked panels take the sides in order and the client the rest; anchored
// controls keep their distance to the right and bottom edges; every resize
// places them again.
TEST(AlignTest, AlignedAndAnchoredControlsFollowResizes) {
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetClientSize(400, 300);
  auto make = [&](TAlign align, int32_t size) {
    auto* panel = new TPanel(form.get());
    panel->SetBounds(0, 0, size, size);
    panel->SetAlign(align);
    return panel;
  };
  TPanel* top = make(alTop, 30);
  TPanel* bottom = make(alBottom, 48);
  TPanel* left = make(alLeft, 60);
  TPanel* right = make(alRight, 50);
  TPanel* client = make(alClient, 10);
  auto* button = new TButton(client);
  button->SetBounds(100, 150, 75, 25);  // client is 290 x 222 here
  button->SetAnchors(akRight | akBottom);
  auto* stretched = new TEdit(client);
  stretched->SetBounds(10, 10, 270, 21);
  stretched->SetAnchors(akLeft | akTop | akRight);
  struct Size {
    int32_t width, height;
  };
  for (const Size& size : std::vector<Size>{{400, 300}, {640, 480}, {300, 200}, {400, 300}}) {
    SCOPED_TRACE(size.width);
    form->SetClientSize(size.width, size.height);
    const int32_t middle = size.height - 30 - 48;
    EXPECT_EQ(top->geometry(), QRect(0, 0, size.width, 30));
    EXPECT_EQ(bottom->geometry(), QRect(0, size.height - 48, size.width, 48));
    EXPECT_EQ(left->geometry(), QRect(0, 30, 60, middle));
    EXPECT_EQ(right->geometry(), QRect(size.width - 50, 30, 50, middle));
    EXPECT_EQ(client->geometry(), QRect(60, 30, size.width - 110, middle));
    EXPECT_EQ(client->Width() - (button->Left() + button->Width()), 290 - 175);
    EXPECT_EQ(client->Height() - (button->Top() + button->Height()), 222 - 175);
    EXPECT_EQ(button->Width(), 75);
    EXPECT_EQ(stretched->Width(), client->Width() - 20);
  }
  // Hiding a docked panel gives its room to the others.
  top->Hide();
  EXPECT_EQ(left->Top(), 0);
  EXPECT_EQ(client->Height(), 300 - 48);
}

// OnPaint runs after the form painted, from the loop, so it may show another
// modal window and close its own form.
TEST(PaintTest, OnPaintRunsFromTheLoopAndMayShowABoxAndClose) {
  std::unique_ptr<TDialog> dialog(CreateForm<TDialog>(nullptr));
  std::vector<std::string> events;
  dialog->OnPaint = [&](TObject*) {
    events.push_back("paint");
    dialog->OnPaint = nullptr;
    std::unique_ptr<TDialog> box(CreateForm<TDialog>(nullptr));
    test::OnNextModal([](QWidget*) { test::PressKey(Qt::Key_Return); });
    events.push_back(box->ShowModal() == mrOk ? "box ok" : "box other");
    dialog->Close();
  };
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_EQ(events, (std::vector<std::string>{"paint", "box ok"}));
}

// Controls covering every pixel of the window do not keep its paint event
// from running.
TEST(PaintTest, OnPaintRunsForAWindowItsControlsCoverWhole) {
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetClientSize(200, 100);
  auto* panel = new TPanel(form.get());
  panel->SetAlign(alClient);
  int32_t paints = 0;
  form->OnPaint = [&](TObject*) { ++paints; };
  test::ShowAndActivate(form.get());
  test::ProcessEvents(50);
  EXPECT_GE(paints, 1);
}

// A form embedded in a page has no frame, shows with its page and is placed
// by alignment like any control.
TEST(EmbedTest, FormInAPageShowsWithItAndHasNoFrame) {
  std::unique_ptr<TForm> main(CreateForm<TForm>(nullptr));
  main->SetClientSize(500, 400);
  auto* pages = new TPageControl(main.get());
  pages->SetAlign(alClient);
  pages->SetTabsVisible(false);
  auto* first = new TTabSheet(pages);
  auto* second = new TTabSheet(pages);
  (void)first;
  TForm* page = CreateForm<TForm>(main.get());
  page->SetBorderStyle(bsNone);
  page->SetParent(second);
  page->SetAlign(alClient);
  int32_t shows = 0;
  page->OnShow = [&](TObject*) { ++shows; };
  page->Show();
  test::ShowAndActivate(main.get());
  EXPECT_EQ(shows, 0);  // its page is not the active one
  pages->SetActivePage(second);
  test::ProcessEvents();
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(page->isVisible());
  EXPECT_FALSE(page->isWindow());
  EXPECT_EQ(page->Width(), second->width());
  EXPECT_EQ(page->Height(), second->height());
  EXPECT_EQ(page->Width(), page->ClientWidth());
}

TEST(CreateTest, OnCreateRunsAfterTheConstructorAndFramesAddToTheClientSize) {
  class TMade : public TForm {
   public:
    explicit TMade(QWidget* owner) : TForm(owner) {
      SetBorderStyle(bsSingle);
      SetClientSize(382, 330);
      OnCreate = [this](TObject*) { createdWith = ClientWidth(); };
    }
    int32_t createdWith = 0;
  };
  std::unique_ptr<TMade> made(CreateForm<TMade>(nullptr));
  EXPECT_EQ(made->createdWith, 382);
  EXPECT_EQ(made->Width(), 382 + 6);
  EXPECT_EQ(made->Height(), 330 + 19 + 6);
  made->SetBounds(10, 20, 300, 200);
  EXPECT_EQ(made->ClientWidth(), 294);
  EXPECT_EQ(made->ClientHeight(), 175);
}

}  // namespace
}  // namespace tk
