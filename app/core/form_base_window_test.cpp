// The base window on small screens: scaled down with its controls, never
// below half its size; the main window takes 95 per cent of its monitor; the
// "PanelDatos" child is coloured.
#include "app/core/form_base.h"

#include <gtest/gtest.h>

#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// A window of the given outer size with a data panel and a button at its
// right edge.
class TVentanaPrueba : public tFormBase {
 public:
  TVentanaPrueba(QWidget* owner, int32_t width, int32_t height) : tFormBase(owner) {
    SetName(QStringLiteral("VentanaPrueba"));
    SetBorderStyle(tk::bsSingle);
    SetPosition(tk::poScreenCenter);
    SetBounds(0, 0, width, height);
    panel = new tk::TPanel(this);
    panel->SetName(QStringLiteral("PanelDatos"));
    panel->SetBounds(10, 10, 300, 200);
    button = new tk::TButton(this);
    button->SetName(QStringLiteral("BtnAceptar"));
    button->SetBounds(ClientWidth() - 110, ClientHeight() - 40, 100, 30);
    button->SetFont(tk::MakeFont(QStringLiteral("Arial"), 10));
  }
  tk::TPanel* panel;
  tk::TButton* button;
};

TEST(FormBase, MultiplierByHowFarTheWindowOvershootsTheScreen) {
  struct Case {
    int32_t width, height, screenWidth, screenHeight;
    int32_t multiplier;
  } cases[] = {
      {700, 400, 640, 480, 90},   // P = 10.375
      {638, 400, 640, 480, 100},  // two pixels narrower: no overshoot counted
      {639, 400, 640, 480, 99},   // P = 0.84, rounds to 1
      {641, 479, 640, 480, 99},   // P = 1.16 from the width
      {1280, 400, 640, 480, 50},  // P = 101: never below 50
      {1400, 900, 640, 480, 50},  // twice the screen and more
      {600, 600, 640, 480, 74},   // the height overshoots: P = 26
      {672, 504, 640, 480, 94},   // both 5 per cent over: P = 6 (the width when equal)
      {646, 400, 640, 480, 98},   // P = 1.9375
      {660, 400, 640, 480, 96},   // P = 4.125
      {664, 400, 640, 480, 95},   // P = 4.75
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(tFormBase::Multiplicador(c.width, c.height, c.screenWidth, c.screenHeight),
              c.multiplier);
  }
}

class FormBaseTest : public ::testing::Test {
 protected:
  // A window the application does not adopt (so it never is the main one).
  static TVentanaPrueba* Crear(int32_t width, int32_t height) {
    auto* form = new TVentanaPrueba(nullptr, width, height);
    form->DoCreate();
    return form;
  }
  void TearDown() override { tk::test::ProcessEvents(); }
};

TEST_F(FormBaseTest, AWindowWiderThanASmallScreenShrinksWithItsControls) {
  tk::test::FakeScreens screens({QRect(0, 0, 640, 480)});
  auto* form = Crear(700, 400);
  const int32_t clientWidth = form->ClientWidth();
  form->Show();
  EXPECT_EQ(form->ClientWidth(), tk::MulDiv(clientWidth, 90, 100));
  EXPECT_EQ(form->panel->Width(), 270);
  EXPECT_EQ(form->panel->Left(), 9);
  EXPECT_EQ(form->button->Font().pointSize(), 9);
  // It stays centred on the screen (within the platform's frame offsets).
  EXPECT_LE(std::abs(form->Left() + form->Width() / 2 - 320), 3);
  EXPECT_EQ(form->panel->Color(), Color_PanelDatos);
  tk::test::Screenshot(QStringLiteral("form_base_640"));
  delete form;
}

TEST_F(FormBaseTest, TheScalingNeverGoesBelowHalf) {
  tk::test::FakeScreens screens({QRect(0, 0, 640, 480)});
  auto* form = Crear(1400, 400);
  const int32_t clientWidth = form->ClientWidth();
  form->Show();
  EXPECT_EQ(form->ClientWidth(), clientWidth / 2);
  EXPECT_GT(form->button->Width(), 0);
  delete form;
}

TEST_F(FormBaseTest, WideScreensAndSmallWindowsAreLeftAlone) {
  struct Case {
    QRect screen;
    int32_t width;
  } cases[] = {{QRect(0, 0, 700, 500), 900}, {QRect(0, 0, 640, 480), 600}};
  for (const Case& c : cases) {
    tk::test::FakeScreens screens({c.screen});
    auto* form = Crear(c.width, 400);
    form->Show();
    EXPECT_EQ(form->Width(), c.width);
    EXPECT_EQ(form->panel->Width(), 300);
    EXPECT_EQ(form->panel->Color(), Color_PanelDatos);
    delete form;
  }
}

TEST_F(FormBaseTest, TheMainWindowTakes95PerCentOfItsMonitor) {
  tk::test::FakeScreens screens({QRect(0, 0, 640, 480)});
  tk::TApplication* app = tk::Application();
  tk::TForm* main = app->MainForm();
  auto* form = new TVentanaPrueba(nullptr, 500, 300);
  app->SetMainForm(form);
  form->DoCreate();
  form->Show();
  app->SetMainForm(main);
  EXPECT_EQ(form->Width(), 608);
  EXPECT_EQ(form->Height(), 456);
  EXPECT_EQ(form->Left(), 16);
  EXPECT_EQ(form->Top(), 12);
  delete form;
}

}  // namespace
}  // namespace marvolen
