// The driver: a window driven by name through its commands, the same over a
// real local socket while a modal window it opened runs its own loop, and
// bad lines answered with an error while the program goes on.
#include "toolkit/ui/driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLocalSocket>
#include <QRadioButton>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/combo_box.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

// A window with an edit, a label, a list, a combo box, an action and a
// button that opens a modal dialog with an "Aceptar" button.
class TDriven : public TForm {
 public:
  // A path finds controls by objectName, so each control the tests address gets one. The tab pages
  // and option buttons have none: they are reached through Paginas by index and through Grupo by
  // text.
  TDriven() : TForm(nullptr) {
    SetName(QStringLiteral("Conducida"));
    SetCaption(QStringLiteral("Conducida"));
    SetClientSize(360, 200);
    Edit = new TEdit(this);
    Edit->SetName(QStringLiteral("Edit"));
    Edit->SetBounds(10, 10, 200, 21);
    Label = new TLabel(this);
    Label->SetName(QStringLiteral("Label"));
    // The line break and the tab make the "text" reply escape both.
    Label->SetCaption(QStringLiteral("línea uno\nlínea\tdos"));
    Label->SetBounds(10, 40, 200, 40);
    Lista = new TListBox(this);
    Lista->SetName(QStringLiteral("Lista"));
    Lista->SetItems({QStringLiteral("uno"), QStringLiteral("dos")});
    Lista->SetBounds(220, 10, 120, 60);
    Combo = new TComboBox(this);
    Combo->SetName(QStringLiteral("Combo"));
    Combo->SetItems({QStringLiteral("alfa"), QStringLiteral("beta")});
    Combo->SetBounds(220, 80, 120, 21);
    Paginas = new TPageControl(this);
    Paginas->SetName(QStringLiteral("Paginas"));
    Paginas->SetBounds(10, 90, 200, 50);
    for (const char* titulo : {"Uno", "Dos"})
      (new TTabSheet(Paginas))->SetCaption(QString::fromLatin1(titulo));
    // Set after the pages are added, so whatever adding them fires is not counted and the test can
    // expect exactly one change.
    Paginas->OnChange = [this](TObject*) { ++Cambios; };
    auto* grupo = new QGroupBox(this);
    grupo->setObjectName(QStringLiteral("Grupo"));
    grupo->setGeometry(220, 110, 120, 80);
    // The ampersand marks the shortcut letter in Qt. The test picks this option as "Sí", so the
    // match has to ignore the mark.
    Opcion = new QRadioButton(QStringLiteral("&Sí"), grupo);
    Opcion->setGeometry(5, 20, 100, 20);
    (new QRadioButton(QStringLiteral("No"), grupo))->setGeometry(5, 45, 100, 20);
    Accion = new TAction(this);
    Accion->setObjectName(QStringLiteral("Accion"));
    Accion->OnExecute = [this](TObject*) { ++Ejecutada; };
    Abrir = new TButton(this);
    Abrir->SetName(QStringLiteral("Abrir"));
    Abrir->SetCaption(QStringLiteral("Abrir"));
    Abrir->SetBounds(10, 150, 80, 25);
    // ShowModal returns only when the dialog closes, so this handler stays on the stack while the
    // dialog's own loop runs. Resultado keeps mrNone for that whole time, which is how the socket
    // test knows the dialog is still open.
    Abrir->OnClick = [this](TObject*) {
      TForm dialogo(nullptr);
      dialogo.SetName(QStringLiteral("Dialogo"));
      dialogo.SetClientSize(200, 80);
      auto* aceptar = new TButton(&dialogo);
      aceptar->SetName(QStringLiteral("BtnAceptar"));
      aceptar->SetCaption(QStringLiteral("Aceptar"));
      aceptar->SetBounds(10, 40, 80, 25);
      aceptar->SetModalResult(mrOk);
      Resultado = dialogo.ShowModal();
    };
  }
  TEdit* Edit;
  TLabel* Label;
  TListBox* Lista;
  TComboBox* Combo;
  TPageControl* Paginas;
  QRadioButton* Opcion;
  int32_t Cambios = 0;
  TAction* Accion;
  TButton* Abrir;
  int32_t Ejecutada = 0;
  TModalResult Resultado = mrNone;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ventana_ = std::make_unique<TDriven>();
    test::ShowAndActivate(ventana_.get());
  }
  // Runs a command and lets the deferred action it queued run.
  QString Run(const QString& line) {
    // For an action command the reply says only that it was accepted. Its effect can be checked
    // once the events have run, so tests use Run for actions and may call Answer directly for
    // queries.
    const QString reply = driver_.Answer(line);
    test::ProcessEvents();
    return reply;
  }

  // Declared before the window, so the window is destroyed first and the driver outlives it.
  TDriver driver_;
  std::unique_ptr<TDriven> ventana_;
};

TEST_F(DriverTest, CommandsDriveAWindowByName) {
  EXPECT_TRUE(driver_.Answer(QStringLiteral("windows")).contains(QStringLiteral("Conducida:")));
  // An empty answer still carries the tab after "ok".
  EXPECT_EQ(driver_.Answer(QStringLiteral("modal")), QStringLiteral("ok\t"));
  EXPECT_EQ(driver_.Answer(QStringLiteral("state\tConducida/Edit")), QStringLiteral("ok\t1 1"));
  // Line breaks and tabs of a text come escaped.
  EXPECT_EQ(driver_.Answer(QStringLiteral("text\tConducida/Label")),
            QStringLiteral("ok\tlínea uno\\nlínea\\tdos"));
  // The text mixes ASCII, a space and letters outside ASCII; ß has no upper case of a single
  // character.
  EXPECT_EQ(Run(QStringLiteral("type\tConducida/Edit\tAñoß 1")), QStringLiteral("ok\t"));
  EXPECT_EQ(ventana_->Edit->text(), QStringLiteral("Añoß 1"));
  EXPECT_EQ(Run(QStringLiteral("key\tConducida/Edit\tBackspace")), QStringLiteral("ok\t"));
  // Backspace took the "1", and the space before it must survive in the reply: answers are not
  // trimmed.
  EXPECT_EQ(driver_.Answer(QStringLiteral("text\tConducida/Edit")), QStringLiteral("ok\tAñoß "));
  EXPECT_EQ(Run(QStringLiteral("pick\tConducida/Lista\tdos")), QStringLiteral("ok\t"));
  EXPECT_EQ(ventana_->Lista->currentRow(), 1);
  EXPECT_EQ(Run(QStringLiteral("pick\tConducida/Combo\tbeta")), QStringLiteral("ok\t"));
  EXPECT_EQ(ventana_->Combo->currentIndex(), 1);
  // A page shown as a click on its tab shows it: the change event fires.
  EXPECT_EQ(Run(QStringLiteral("tab\tConducida/Paginas\t1")), QStringLiteral("ok\t"));
  EXPECT_EQ(ventana_->Paginas->currentIndex(), 1);
  EXPECT_EQ(ventana_->Cambios, 1);
  EXPECT_EQ(driver_.Answer(QStringLiteral("text\tConducida/Paginas")), QStringLiteral("ok\tDos"));
  EXPECT_EQ(Run(QStringLiteral("pick\tConducida/Grupo\tSí")), QStringLiteral("ok\t"));
  EXPECT_TRUE(ventana_->Opcion->isChecked());
  EXPECT_EQ(Run(QStringLiteral("act\tConducida/Accion")), QStringLiteral("ok\t"));
  EXPECT_EQ(ventana_->Ejecutada, 1);
  // A disabled action is refused in the reply itself, before anything is queued, and the counter
  // stays at 1.
  ventana_->Accion->SetEnabled(false);
  EXPECT_TRUE(Run(QStringLiteral("act\tConducida/Accion")).startsWith(QStringLiteral("error\t")));
  EXPECT_EQ(ventana_->Ejecutada, 1);

  const platform::test::TTempFolder carpeta;
  // The subfolder "a" is not made by this test. Reading the file back as an image shows that a
  // real picture was written, not just that the reply was "ok".
  const QString png = QString::fromStdString(carpeta.File("a/b.png"));
  EXPECT_EQ(driver_.Answer(QStringLiteral("shot\t") + png), QStringLiteral("ok\t"));
  EXPECT_FALSE(QImage(png).isNull());
}

TEST_F(DriverTest, BadLinesGetAnErrorAndChangeNothing) {
  // Covers an empty line, an unknown command, missing fields, empty path parts, names and items
  // that do not exist, controls of the wrong kind and a file that cannot be written. Paginas has
  // pages 0 and 1, so index 2 is the first one out of range. Deferred commands must also fail in
  // their reply, so their arguments are checked before they are queued.
  for (const char* linea :
       {"", "nada", "text", "text\tNoHay/Edit", "text\t/Edit", "text\tConducida//Edit",
        "click\tConducida/NoHay", "key\tConducida/Edit\tNoEsTecla", "pick\tConducida/Lista\ttres",
        "pick\tConducida/Edit\tx", "pick\tConducida/Grupo\tQuizá", "tab\tConducida/Edit\t0",
        "tab\tConducida/Paginas\t2", "dclick\tConducida/Edit\t9999\t1", "act\tConducida/Edit",
        "shot\t/proc/no/puede.png"}) {
    SCOPED_TRACE(linea);
    EXPECT_TRUE(Run(QString::fromUtf8(linea)).startsWith(QStringLiteral("error\t")));
  }
  EXPECT_EQ(ventana_->Edit->text(), QString());
  EXPECT_EQ(ventana_->Ejecutada, 0);
  EXPECT_TRUE(ventana_->isVisible());
}

// The peer: a thread of its own with a blocking socket, as another process
// would be, while this thread runs the windows (and the modal loop a click
// opens).
class TPeer {
 public:
  explicit TPeer(QString name) : name_(std::move(name)) {}
  // Runs the script on the peer's thread while the window's events go on.
  void Run(const std::function<void(TPeer&)>& script) {
    // Atomic because the peer's thread sets it while the window's thread polls it.
    std::atomic<bool> done = false;
    std::thread peer([&] {
      // Created, used and destroyed on the peer's thread, since a QObject belongs to the thread
      // that makes it.
      socket_ = std::make_unique<QLocalSocket>();
      socket_->connectToServer(name_);
      if (socket_->waitForConnected(5000))
        script(*this);
      else
        failure_ = "no connection";
      socket_.reset();
      done = true;
    });
    const QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired()) test::ProcessEvents(5);
    // Joining first also makes failure_, and whatever the script wrote, readable here without a
    // lock.
    peer.join();
    EXPECT_EQ(failure_, "");
  }
  QString Send(const QByteArray& line) {
    socket_->write(line + '\n');
    socket_->waitForBytesWritten(5000);
    // A reply may arrive in pieces, so this waits in slices of 50 ms until a whole line is there
    // or 5 seconds have passed.
    const QDeadlineTimer deadline(5000);
    while (!socket_->canReadLine() && !deadline.hasExpired()) socket_->waitForReadyRead(50);
    if (!socket_->canReadLine()) return QStringLiteral("(no reply)");
    // Drops the line end: "ok\t\n" becomes "ok\t".
    return QString::fromUtf8(socket_->readLine()).chopped(1);
  }

 private:
  QString name_;
  std::unique_ptr<QLocalSocket> socket_;
  std::string failure_;
};

TEST_F(DriverTest, ASocketDrivesAModalWindowFromInsideItsLoop) {
  const platform::test::TTempFolder carpeta;
  const QString nombre = QString::fromStdString(carpeta.File("driver"));
  driver_.AddCommand(QStringLiteral("eco"), [](const QStringList& campos) {
    // The exception's text becomes the answer of the error reply.
    if (campos.isEmpty()) throw std::runtime_error("nothing to echo");
    return campos.join(u'+');
  });
  ASSERT_TRUE(driver_.Listen(nombre)) << driver_.ErrorString().toStdString();
  std::vector<QString> replies;
  TPeer peer(nombre);
  peer.Run([&](TPeer& p) {
    // The escaped tab stays inside its field: the fields are "a" and "b<tab>c", joined as
    // "a+b<tab>c", and the reply escapes the tab again.
    replies.push_back(p.Send("eco\ta\tb\\tc"));
    replies.push_back(p.Send("click\tConducida/Abrir"));
    // The click opened the dialog; the socket is served from its loop.
    QString modal;
    // The click is answered before it runs, so the dialog may not be up yet. Up to 100 tries with
    // 20 ms between them allow about two seconds of pauses.
    for (int32_t i = 0; i < 100 && modal != QStringLiteral("ok\tDialogo"); ++i) {
      modal = p.Send("modal");
      if (modal != QStringLiteral("ok\tDialogo"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    replies.push_back(modal);
    // Raises inside the dialog's loop; the connection must survive it for the commands that
    // follow.
    replies.push_back(p.Send("eco"));
    replies.push_back(p.Send("click\t*/BtnAceptar"));
    // A line past the bound is refused.
    replies.push_back(p.Send(QByteArray(70 * 1024, 'x')));
  });
  EXPECT_EQ(replies, (std::vector<QString>{
                         QStringLiteral("ok\ta+b\\tc"), QStringLiteral("ok\t"),
                         QStringLiteral("ok\tDialogo"), QStringLiteral("error\tnothing to echo"),
                         QStringLiteral("ok\t"), QStringLiteral("error\tline too long")}));
  // The last click was also answered before it ran, so the peer's end does not prove that
  // ShowModal has returned. Wait for Resultado to change.
  const QDeadlineTimer cierre(5000);
  while (ventana_->Resultado == mrNone && !cierre.hasExpired()) test::ProcessEvents(10);
  EXPECT_EQ(ventana_->Resultado, mrOk);
  EXPECT_TRUE(ventana_->isVisible());
}

}  // namespace
}  // namespace tk
