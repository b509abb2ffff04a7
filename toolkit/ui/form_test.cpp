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
#include "toolkit/ui/ext_ctrls.h"
#include "toolkit/ui/std_ctrls.h"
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
    OnShow = [this](QObject*) { Edit->SetFocus(); };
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
         d->OnCloseQuery = [refusals](QObject*, bool& canClose) {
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
         d->BtnAceptar->OnClick = [d, clicks](QObject*) {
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
