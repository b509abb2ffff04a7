// Whole-screen pictures of representative windows, kept as PNG files under
// the build folder (screenshots/<platform>/): a message box laid out by
// pixel, a main window with its menu, speed buttons, pages and an open popup
// menu, and the folder picker.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <memory>
#include <set>

#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/folder_dialog.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/memo.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

// The picture shows the window: the screenshot has the screen's size and
// many colours inside the window's rectangle.
void ExpectShows(const QString& path, const QRect& window) {
  // A fatal check in a helper leaves only the helper; the calling test goes on.
  ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), Screen().Width());
  std::set<QRgb> colours;
  // Clipped to the picture, since a window may reach past the screen's edge and pixel() needs
  // valid coordinates.
  const QRect inside = window.intersected(shot.rect());
  for (int y = inside.top(); y <= inside.bottom(); y += 3)
    for (int x = inside.left(); x <= inside.right(); x += 3) colours.insert(shot.pixel(x, y));
  // Sampling every third pixel both ways is enough to tell a drawn window from a blank or nearly
  // uniform area, which would give 8 colours or fewer.
  EXPECT_GT(colours.size(), 8u) << path.toStdString();
}

// A confirmation box with fixed pixel positions. The 48-pixel button panel is docked at the
// bottom, and the message panel takes the rest of the 470 by 150 client area.
class TMessageWindow : public TForm {
 public:
  explicit TMessageWindow(QWidget* owner) : TForm(owner) {
    SetName(QStringLiteral("FormAvisos"));
    SetCaption(QStringLiteral("Confirmación"));
    SetBorderStyle(bsDialog);
    SetBorderIcons(biSystemMenu);
    SetPosition(poScreenCenter);
    SetClientSize(470, 150);
    auto* buttons = new TPanel(this);
    buttons->SetName(QStringLiteral("PnlBotones"));
    buttons->SetHeight(48);
    buttons->SetAlign(alBottom);
    auto* message = new TPanel(this);
    message->SetName(QStringLiteral("PnlMensaje"));
    message->SetAlign(alClient);
    message->SetBevelInner(bvLowered);
    message->SetBorderWidth(4);
    message->SetColor(BGR(0xC5BEB6));
    auto* icon = new TImage(message);
    icon->SetBounds(20, 30, 38, 38);
    QImage picture(38, 38, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it has to be filled before the circle is drawn,
    // or the corners would show noise.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(QColor(0, 0, 128));
    painter.drawEllipse(1, 1, 36, 36);
    painter.setPen(Qt::white);
    painter.setFont(MakeFont(QStringLiteral("Arial"), 16, true));
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("?"));
    // Painting has to finish before the image is handed over, as the painter would otherwise still
    // be active on it.
    painter.end();
    icon->SetPicture(picture);
    auto* label = new TLabel(message);
    label->SetTransparent(true);
    label->SetFont(MakeFont(QStringLiteral("Arial"), 9, true));
    label->SetFontColor(0x800000);
    label->SetBounds(70, 30, 10, 10);
    label->SetCaption(QStringLiteral("¿Desea cerrar la aplicación?"));
    auto* yes = new TButton(buttons);
    yes->SetCaption(QStringLiteral(" &Sí"));
    // The two buttons are centred as a pair: 115 pixels on the left, 100 + 40 + 100 for buttons
    // and gap, and 470 - 355 = 115 on the right. Vertically, 9 + 30 + 9 fills the panel's 48.
    yes->SetBounds(115, 9, 100, 30);
    yes->SetModalResult(mrOk);
    auto* no = new TButton(buttons);
    no->SetCaption(QStringLiteral(" &No"));
    no->SetBounds(255, 9, 100, 30);
    no->SetModalResult(mrCancel);
    // No takes both the cancel and the default role, leaving Yes with neither.
    no->SetCancel(true);
    no->SetDefault(true);
  }
};

TEST(ScreenshotTest, MessageBox) {
  std::unique_ptr<TMessageWindow> box(CreateForm<TMessageWindow>(nullptr));
  test::ShowAndActivate(box.get());
  // Gives the window time to paint before the screen is captured.
  test::ProcessEvents(50);
  ExpectShows(test::Screenshot(QStringLiteral("message_box")), box->frameGeometry());
}

TEST(ScreenshotTest, MainWindowWithAnOpenPopupMenu) {
  std::unique_ptr<TForm> main(CreateForm<TForm>(nullptr));
  main->SetCaption(QStringLiteral("Marvolen V1.20"));
  main->SetClientSize(640, 400);
  main->move(40, 40);
  auto* menu = new TMainMenu(main.get());
  for (const char* caption : {"&Ficheros", "&Informes", "&Herramientas", "A&yuda"})
    menu->Items()->AddItem(QString::fromUtf8(caption))->AddItem(QStringLiteral("&Salir"));
  main->SetMenu(menu);
  auto* bar = new TPanel(main.get());
  bar->SetAlign(alTop);
  bar->SetHeight(36);
  // Each button is 120 wide with a gap of 4, so they start at 4, 128, 252 and 376 and end at 496,
  // inside the 640-pixel window.
  int32_t left = 4;
  for (const char* caption : {"Presentación", "Temas", "Preguntas", "Generar Examen"}) {
    auto* button = new TSpeedButton(bar);
    button->SetCaption(QString::fromUtf8(caption));
    // One shared non-zero group makes the buttons exclusive, and SetDown has no effect on a button
    // in group 0.
    button->SetGroupIndex(1);
    button->SetBounds(left, 3, 120, 30);
    left += 124;
  }
  // Picks the panel's child by creation order, and the cast is unchecked: index 1 must be a speed
  // button, so another child added to the bar ahead of it would break this.
  static_cast<TSpeedButton*>(bar->children().at(1))->SetDown(true);
  auto* pages = new TPageControl(main.get());
  pages->SetAlign(alClient);
  auto* sheet = new TTabSheet(pages);
  sheet->SetCaption(QStringLiteral("Datos"));
  auto* label = new TLabel(sheet);
  label->SetBounds(20, 24, 10, 10);
  label->SetCaption(QStringLiteral("&Fecha:"));
  auto* date = new TMaskEdit(sheet);
  date->SetBounds(90, 20, 100, 21);
  date->SetEditMask(QStringLiteral("!99/99/9999;1;_"));
  date->SetText(QStringLiteral("12/03/2004"));
  auto* memo = new TMemo(sheet);
  memo->SetBounds(20, 60, 300, 120);
  memo->SetScrollBars(ssVertical);
  memo->SetText(QStringLiteral("¿Cuál es la capital de Portugal?\nLisboa."));
  auto* progress = new TProgressBar(sheet);
  progress->SetBounds(20, 200, 300, 18);
  progress->SetPosition(60);
  test::ShowAndActivate(main.get());
  auto* popup = new TPopupMenu(main.get());
  for (const char* caption : {"&Añadir", "&Editar", "Eli&minar", "-", "&Imprimir"})
    popup->Items()->AddItem(QString::fromUtf8(caption));
  popup->Items()->Items(1)->SetChecked(true);
  QString path;
  // Registered before Popup, because the picture has to be taken while the menu is open. Closing
  // the menu at the end lets the test continue, with path filled in for the checks below.
  test::OnNextModal([&](QWidget* shown) {
    test::ProcessEvents(50);
    path = test::Screenshot(QStringLiteral("main_window_popup"));
    shown->close();
  });
  // Taken after the window is shown, when the memo has its final place on the screen.
  const QPoint at = memo->mapToGlobal(QPoint(40, 30));
  popup->Popup(at.x(), at.y());
  // If the handler never ran, path is still empty and the file check fails.
  ExpectShows(path, main->frameGeometry());
  // Checks the menu's own area. It is closed by now, so its rectangle is rebuilt from the point
  // given to Popup and its preferred size.
  ExpectShows(path, QRect(at, popup->Menu()->sizeHint()));
}

TEST(ScreenshotTest, FolderPicker) {
  TFolderDialog dialog(nullptr);
  dialog.SetTitle(QStringLiteral("Seleccione la carpeta de las copias de seguridad"));
  dialog.SetSelection(QStringLiteral("/usr/share"));
  dialog.SetStatusText(QStringLiteral("/usr/share"));
  QString path;
  // Filled in by the handler, since the dialog's window is within reach only while it is open.
  QRect where;
  test::OnNextModal([&](QWidget* window) {
    test::ProcessEvents(100);
    where = window->frameGeometry();
    path = test::Screenshot(QStringLiteral("folder_picker"));
    // Rejecting closes the dialog as a cancel, which is why Execute is expected to return false.
    qobject_cast<QDialog*>(window)->reject();
  });
  EXPECT_FALSE(dialog.Execute());
  ExpectShows(path, where);
}

}  // namespace
}  // namespace tk
