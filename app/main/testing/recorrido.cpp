/*
 * Starts the built program as a separate process and plays one scripted day against it, checking
 * its windows, its table files and the PDFs it prints. One class owns a process and the local
 * socket that carries one-line commands to it; the other stages a temporary program folder and
 * plays the steps through the first, waiting for the expected modal window between them. Tables
 * are read straight from the data folder while the program runs. Staging must come first, and
 * later steps build on earlier ones: questions need topics and levels, and the exam needs
 * questions.
 */
#include "app/main/testing/recorrido.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/testing/describir_tabla.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/program_clock.h"
#include "platform/testing/temp_folder.h"

namespace marvolen::test {
namespace {

// Upper limit for each single wait, not for the whole run: a connection, a command's reply, a
// window, the program's end or an external tool each get up to 20 seconds.
constexpr int32_t kEsperaMs = 20000;

// One running copy of the program and the socket that drives it.
class TPrograma {
 public:
  // ejecucion: the run's own runtime folder, so the single-copy guard of
  // the copies started here meets only them (never a copy another run or
  // the user started).
  TPrograma(const QString& carpeta, const QString& socket, const QString& ejecucion)
      : socket_(socket) {
    // Starts from the test's own environment and changes only what the run controls. It has to be
    // complete before start(), because a process takes its environment when it is launched.
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), ejecucion);
    // Dia compares the date and time printed on the exam and the name of the backup archive with
    // fixed values, so the program has to work with this moment whatever day the test runs.
    entorno.insert(QString::fromLatin1(platform::kFixedDateVariable),
                   QString::fromLatin1(kMomentoRecorrido));
    // Removed rather than left alone when no socket is given, since a value inherited from the
    // test's environment would otherwise reach the copy.
    if (socket.isEmpty())
      entorno.remove(QStringLiteral("MARVOLEN_CONDUCTOR"));
    else
      entorno.insert(QStringLiteral("MARVOLEN_CONDUCTOR"), socket);
    proceso_.setProcessEnvironment(entorno);
    // The program's own output goes straight to the test's output, where it can be read next to a
    // failure.
    proceso_.setProcessChannelMode(QProcess::ForwardedChannels);
    // Returns before the program is ready to be driven, so Conectar has to succeed before the
    // first Orden.
    proceso_.start(carpeta + QStringLiteral("/Marvolen"), QStringList());
  }
  // A failed ASSERT_ in Dia returns with the program still running. Killing it here, with a
  // bounded wait, keeps it from outliving the step that started it; after a normal Cerrar there is
  // nothing left to kill.
  ~TPrograma() {
    if (proceso_.state() != QProcess::NotRunning) {
      proceso_.kill();
      proceso_.waitForFinished(10000);
    }
  }

  // Retries until the program listens on its socket, with a fresh QLocalSocket for each attempt.
  // Gives up early when the process is reported as not running, because then nobody will ever
  // listen.
  bool Conectar() {
    const QDeadlineTimer limite(kEsperaMs);
    while (!limite.hasExpired()) {
      if (proceso_.state() == QProcess::NotRunning) return false;
      conexion_ = std::make_unique<QLocalSocket>();
      conexion_->connectToServer(socket_);
      if (conexion_->waitForConnected(1000)) return true;
      QThread::msleep(50);
    }
    return false;
  }

  // Sends one command; the reply without its "ok" (a failure on "error").
  QString Orden(const QString& linea, bool exigir = true) {
    // No connection object exists until Conectar has made its first attempt.
    if (!conexion_) {
      ADD_FAILURE() << "not connected";
      return {};
    }
    // The newline ends the command, so a command cannot contain one; its fields are separated by
    // tabs. The text travels as UTF-8, which keeps the Spanish accents.
    conexion_->write(linea.toUtf8() + '\n');
    conexion_->waitForBytesWritten(kEsperaMs);
    // A reply may arrive in pieces, so the loop waits in short slices until a whole line is there
    // and does not act on the first bytes.
    const QDeadlineTimer limite(kEsperaMs);
    while (!conexion_->canReadLine() && !limite.hasExpired()) conexion_->waitForReadyRead(50);
    // A missing reply is a failure even when exigir is false: that flag excuses only a reply that
    // is not "ok".
    if (!conexion_->canReadLine()) {
      ADD_FAILURE() << "no reply to " << linea.toStdString();
      return {};
    }
    // Drops the closing newline, which readLine keeps.
    const QString respuesta = QString::fromUtf8(conexion_->readLine()).chopped(1);
    if (!respuesta.startsWith(QStringLiteral("ok\t"))) {
      // The refusal is told apart by a null string. A good reply with no content, "ok" and a tab,
      // yields an empty but non-null string, so callers must test isNull and not isEmpty.
      if (!exigir) return QString();
      ADD_FAILURE() << linea.toStdString() << " -> " << respuesta.toStdString();
      return {};
    }
    // Each reply is one line, so line breaks inside it arrive as a backslash and an n. Past the
    // three characters of "ok" and the tab, they are turned back into real ones; the two links
    // read from "enlaces" come out on two lines this way.
    return respuesta.mid(3).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  }
  QString Orden(std::initializer_list<QString> campos) {
    return Orden(QStringList(campos).join(u'\t'));
  }

  QString Modal() { return Orden(QStringLiteral("modal")); }

  // Waits until the active modal window is the one named ("" for none); a
  // message box that shows up instead fails with its text.
  bool Esperar_Modal(const QString& nombre) {
    // Polls because windows open and close some time after the command that causes it has been
    // answered. Stopping at an unexpected message box puts its text in the failure at once and
    // saves the full wait.
    const QDeadlineTimer limite(kEsperaMs);
    QString actual;
    while (!limite.hasExpired()) {
      actual = Modal();
      if (actual == nombre) return true;
      if (actual == QStringLiteral("FormAvisos") && nombre != actual) {
        // A box still closing has no text to read: asked again.
        const QString texto = Orden(QStringLiteral("text\t*/LblMensaje"), false);
        if (!texto.isNull()) {
          ADD_FAILURE() << "unexpected message: " << texto.toStdString();
          return false;
        }
      }
      QThread::msleep(30);
    }
    ADD_FAILURE() << "waited for modal window \"" << nombre.toStdString() << "\", have \""
                  << actual.toStdString() << "\"";
    return false;
  }

  // Answers the message box open now (its text must contain the given one)
  // with its first ("BtnAceptar": Sí / Aceptar) or second button.
  void Responder(const QString& texto, bool primero) {
    // Boxes often follow one another, so a box with another text is not an error yet: the loop
    // goes on reading until the wanted text appears. That is what lets two calls in a row answer
    // two successive boxes.
    const QDeadlineTimer limite(kEsperaMs);
    QString mensaje;
    while (!limite.hasExpired()) {
      if (Modal() == QStringLiteral("FormAvisos")) {
        const QString leido = Orden(QStringLiteral("text\t*/LblMensaje"), false);
        // Keeps the last text that could be read, so that the failure message can show what was on
        // screen.
        if (!leido.isNull()) mensaje = leido;
        if (mensaje.contains(texto)) break;
      }
      QThread::msleep(30);
    }
    if (!mensaje.contains(texto)) {
      ADD_FAILURE() << "waited for a message with \"" << texto.toStdString() << "\", have \""
                    << mensaje.toStdString() << "\"";
      return;
    }
    Orden({QStringLiteral("click"),
           primero ? QStringLiteral("*/BtnAceptar") : QStringLiteral("*/BtnCancelar")});
  }

  // Gives true only for a normal exit in time; a crash or a timeout gives false. On a timeout
  // estado is left untouched, which is why callers start it at -1.
  bool Terminar(int32_t& estado) {
    if (!proceso_.waitForFinished(kEsperaMs)) return false;
    estado = proceso_.exitCode();
    return proceso_.exitStatus() == QProcess::NormalExit;
  }
  QProcess& Proceso() { return proceso_; }

 private:
  QString socket_;
  QProcess proceso_;
  // Null until Conectar, which replaces it on each attempt.
  std::unique_ptr<QLocalSocket> conexion_;
};

// The day's run: its program folder, the steps and the checks.
class TRecorrido {
 public:
  // With an empty capturas no shots are kept, but the PDFs still need a place, so the output goes
  // to a subfolder of the temporary folder.
  explicit TRecorrido(const QString& capturas)
      : conCapturas_(!capturas.isEmpty()),
        salida_(capturas.isEmpty() ? QString::fromStdString(carpeta_.File("salida")) : capturas) {}

  // The program folder as scripts/run stages it, and the output folder
  // emptied.
  void Preparar() {
    // Sets the paths that Dia relies on. A failed ASSERT_ leaves the folder half staged and
    // returns only from here, so the caller has to check before going on.
    programa_ = QString::fromStdString(carpeta_.File("programa"));
    socket_ = QString::fromStdString(carpeta_.File("conductor"));
    ejecucion_ = QString::fromStdString(carpeta_.File("ejecucion"));
    ASSERT_TRUE(QDir().mkpath(ejecucion_));
    // A runtime folder named by XDG_RUNTIME_DIR is expected to be open to its owner alone.
    ASSERT_TRUE(QFile::setPermissions(
        ejecucion_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QDir raiz;
    for (const char* sub : {"Datos", "Imagenes", "Informacion", "Help", "Temp"})
      ASSERT_TRUE(raiz.mkpath(programa_ + u'/' + QString::fromLatin1(sub)));
    const QString recursos = QStringLiteral(MARVOLEN_RESOURCES_DIR);
    ASSERT_TRUE(QFile::copy(recursos + QStringLiteral("/Imagenes/LogoBrelquanix.jpg"),
                            programa_ + QStringLiteral("/Imagenes/LogoBrelquanix.jpg")));
    ASSERT_TRUE(QFile::copy(recursos + QStringLiteral("/Help/Marvolen.html"),
                            programa_ + QStringLiteral("/Help/Marvolen.html")));
    for (const QFileInfo& rtf : QDir(recursos + QStringLiteral("/Informacion"))
                                    .entryInfoList({QStringLiteral("*.rtf")}, QDir::Files))
      ASSERT_TRUE(QFile::copy(rtf.filePath(),
                              programa_ + QStringLiteral("/Informacion/") + rtf.fileName()));
    // The copy is what gets started, so the program finds Datos, Imagenes and the other folders
    // beside it, and the final check looks for its error file there.
    ASSERT_TRUE(QFile::copy(QStringLiteral(MARVOLEN_EXE), programa_ + QStringLiteral("/Marvolen")));
    // Deletes whatever the output folder held, also when the caller named it, so capturas must not
    // point at a folder with anything worth keeping. Starting empty also means that the page
    // pictures found later belong to this run.
    QDir(salida_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(salida_));
  }

  void Dia();

  const QStringList& Lista() const { return lista_; }

 private:
  // A whole-screen shot, numbered in the run's order (when shots are kept).
  void Captura(TPrograma& p, const char* nombre) {
    if (!conCapturas_) return;
    // Counted only when shots are kept, and padded to two digits so that names sort in run order:
    // the first shot, "principal", becomes 01_principal.png.
    ++capturas_;
    const QString fichero = QStringLiteral("%1/%2_%3.png")
                                .arg(salida_)
                                .arg(capturas_, 2, 10, QLatin1Char('0'))
                                .arg(QString::fromLatin1(nombre));
    // The program takes the shot and gets the full path to write to. The path is listed whatever
    // the reply; a refusal is reported by Orden.
    p.Orden({QStringLiteral("shot"), fichero});
    lista_ << fichero;
  }

  std::string Datos(const char* tabla) const {
    return programa_.toStdString() + "/Datos/" + tabla + ".DAT";
  }
  // Sorting makes the checks independent of the order in the table. It compares bytes, so accented
  // capitals come after plain ones: in UTF-8 "ÁLGEBRA" begins with 0xC3 and lands behind
  // "GEOMETRÍA" and "HISTORIA". Expected lists have to be written in that order, with the fields
  // of a row joined by "|".
  std::vector<std::string> Filas(const char* tabla, const std::vector<std::string>& campos) {
    std::vector<std::string> filas = test::FilasTabla(Datos(tabla), campos);
    std::sort(filas.begin(), filas.end());
    return filas;
  }

  // Adds a row through a list window's "Añadir" and its edit dialog.
  void Anadir(TPrograma& p, const QString& boton, const QString& dialogo, const QString& edit,
              const QString& texto) {
    p.Orden({QStringLiteral("click"), boton});
    // A failure here returns only from this helper. Callers follow it with their own ASSERT_TRUE
    // on the window that should be active next, and that stops the day.
    ASSERT_TRUE(p.Esperar_Modal(dialogo));
    p.Orden({QStringLiteral("type"), QStringLiteral("*/") + edit, texto});
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
  }

  // Waits until the welcome window has given way to the main window.
  void Esperar_Principal(TPrograma& p) {
    // Any other open window makes the reply differ, so equality means that the main window is the
    // only one listed.
    const QDeadlineTimer limite(kEsperaMs);
    while (p.Orden(QStringLiteral("windows")) != QStringLiteral("FormPrincipal:QWidget") &&
           !limite.hasExpired())
      QThread::msleep(50);
    // Asked again after the loop, so that a timeout shows the actual list of windows.
    EXPECT_EQ(p.Orden(QStringLiteral("windows")), QStringLiteral("FormPrincipal:QWidget"));
  }

  // Replaces an edit's text as a user does: all selected, then typed over.
  void Reescribir(TPrograma& p, const QString& edit, const QString& texto) {
    p.Orden({QStringLiteral("key"), edit, QStringLiteral("Ctrl+A")});
    p.Orden({QStringLiteral("key"), edit, QStringLiteral("Delete")});
    p.Orden({QStringLiteral("type"), edit, texto});
    // Waits until the edit shows the whole text, because the next step, often a click on accept,
    // would otherwise act on a half-typed value.
    const QDeadlineTimer limite(kEsperaMs);
    while (p.Orden({QStringLiteral("text"), edit}) != texto && !limite.hasExpired())
      QThread::msleep(20);
    EXPECT_EQ(p.Orden({QStringLiteral("text"), edit}), texto);
  }

  // A question of the questions page's current topic through its dialog;
  // the picture, when named, chosen in the picture dialog (a double click
  // on the picture box).
  void Pregunta(TPrograma& p, const char* nivel, const char* pregunta, const char* respuesta,
                const QString& imagen) {
    p.Orden({QStringLiteral("click"), QStringLiteral("FormPrincipal/FormPreguntas/BtnAnadir")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormEdPreguntas")));
    // One letter is enough only while the levels differ in their initial, as Básico and Avanzado
    // do. Another level starting with A or B would make this choice ambiguous.
    p.Orden({QStringLiteral("type"), QStringLiteral("*/CbNivel"), QString::fromLatin1(nivel)});
    // Read as UTF-8 because the questions and answers carry accents and signs such as "¿" and "²";
    // Latin-1 would split each of them into wrong characters.
    p.Orden({QStringLiteral("type"), QStringLiteral("*/DbmPregunta"), QString::fromUtf8(pregunta)});
    p.Orden(
        {QStringLiteral("type"), QStringLiteral("*/DbmRespuesta"), QString::fromUtf8(respuesta)});
    if (!imagen.isEmpty()) {
      p.Orden({QStringLiteral("dclick"), QStringLiteral("*/Imagen")});
      // This is Qt's own file dialog, whose name field is called fileNameEdit. A native dialog
      // would have no such widget to type into.
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("QFileDialog")));
      Captura(p, "dialogo_imagen");
      p.Orden({QStringLiteral("type"), QStringLiteral("*/fileNameEdit"), imagen});
      p.Orden({QStringLiteral("key"), QStringLiteral("*/fileNameEdit"), QStringLiteral("Return")});
      // Return closes the picture dialog, and the question dialog must be the active one again
      // before its accept button is clicked.
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormEdPreguntas")));
      Captura(p, "pregunta_con_imagen");
    }
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
  }

  // A header or footer text added in its list window.
  void Texto_Pagina(TPrograma& p, const char* accion, const char* lista, const char* dialogo,
                    const char* memo, const char* texto) {
    p.Orden(
        {QStringLiteral("act"), QStringLiteral("FormPrincipal/") + QString::fromLatin1(accion)});
    ASSERT_TRUE(p.Esperar_Modal(QString::fromLatin1(lista)));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAnadir")});
    ASSERT_TRUE(p.Esperar_Modal(QString::fromLatin1(dialogo)));
    p.Orden({QStringLiteral("type"), QStringLiteral("*/") + QString::fromLatin1(memo),
             QString::fromUtf8(texto)});
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    // Accepting the edit dialog leads back to the list, not to the main window, so the list has to
    // be closed separately.
    ASSERT_TRUE(p.Esperar_Modal(QString::fromLatin1(lista)));
    Captura(p, lista);
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnCerrar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
  }

  // In the manual selection: the shown question added to the exam, the
  // next one tried while the exam already holds it.
  void Anadir_A_Mano(TPrograma& p) {
    // Six tries are enough because the day creates five questions in all, so stepping down the
    // grid meets one that the exam lacks before they run out.
    for (int32_t intento = 0; intento < 6; ++intento) {
      p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAnadir")});
      // Success shows no message, so it is recognised by silence: if the selection window is still
      // the active one after 1.5 seconds, the question counts as added. A shorter limit could
      // mistake a slow "repetida" box for success.
      const QDeadlineTimer limite(1500);
      QString modal;
      while (!limite.hasExpired() && (modal = p.Modal()) == QStringLiteral("FormSelecManu"))
        QThread::msleep(30);
      if (modal == QStringLiteral("FormSelecManu")) return;  // added
      p.Responder(QStringLiteral("La pregunta está repetida"), true);
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormSelecManu")));
      // Moves to the next question before trying again; the same row would be refused each time.
      p.Orden({QStringLiteral("key"), QStringLiteral("*/GridPreguntas"), QStringLiteral("Down")});
    }
    ADD_FAILURE() << "no question could be added by hand";
  }

  // The preview open now: once its pages are ready, printed to a PDF from
  // its own "Imprimir" (after the question), the PDF's pages drawn back by
  // pdftoppm and kept beside the shots, the preview closed.
  void Imprimir_Vista(TPrograma& p, const char* nombre, bool confirmar) {
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormQRepPreview")));
    // The print button's state serves as the signal that the preview is ready. A timeout is not
    // reported here, but it shows up in the steps that follow.
    const QDeadlineTimer limite(kEsperaMs);
    while (p.Orden({QStringLiteral("state"), QStringLiteral("*/BtnPrint")}) !=
               QStringLiteral("1 1") &&
           !limite.hasExpired())
      QThread::msleep(50);
    Captura(p, (std::string("vista_") + nombre).c_str());
    const QString pdf = salida_ + u'/' + QString::fromLatin1(nombre) + QStringLiteral(".pdf");
    // Removed first so that the size check below cannot pass on a file left from an earlier
    // printing.
    QFile::remove(pdf);
    // The destination must be set before the click, since printing starts from that button.
    p.Orden({QStringLiteral("pdf"), pdf});
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnPrint")});
    if (confirmar) p.Responder(QStringLiteral("¿Desea imprimir el informe?"), true);
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormQRepPreview")));
    // Waits for the button to come back to the same state before closing the preview, so that the
    // window is not closed while the PDF is still being written.
    const QDeadlineTimer impreso(kEsperaMs);
    while (p.Orden({QStringLiteral("state"), QStringLiteral("*/BtnPrint")}) !=
               QStringLiteral("1 1") &&
           !impreso.hasExpired())
      QThread::msleep(50);
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnCerrar")});
    ASSERT_TRUE(QFileInfo(pdf).size() > 0) << pdf.toStdString();
    // pdftoppm is needed only when shots are kept; the PDF itself has already been checked for
    // existence and size.
    if (!conCapturas_) return;
    // The pages drawn back: each a picture with ink on it.
    const QString raiz = salida_ + QStringLiteral("/pdf_") + QString::fromLatin1(nombre);
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"), pdf, raiz});
    // Covers a tool that cannot start or hangs. One that ends without writing pages is caught by
    // the check for an empty list below.
    ASSERT_TRUE(pdftoppm.waitForFinished(kEsperaMs));
    // The pattern matches by prefix, so "pdf_examen*.png" would also take the pages of
    // "examen_guardado". Dia prints "examen" first, in an emptied folder, which keeps the two
    // apart; changing that order would mix them.
    const QFileInfoList paginas = QDir(salida_).entryInfoList(
        {QStringLiteral("pdf_") + QString::fromLatin1(nombre) + QStringLiteral("*.png")},
        QDir::Files, QDir::Name);
    ASSERT_FALSE(paginas.isEmpty());
    for (const QFileInfo& pagina : paginas) {
      const QImage imagen(pagina.filePath());
      ASSERT_FALSE(imagen.isNull());
      // Looks at every second pixel in both directions, a quarter of the page, and counts those
      // darker than mid grey. An A4 page at 50 dpi is about 413 by 585 pixels, some 60,000
      // samples, so more than 100 dark ones asks for little more than a few words while still
      // failing a blank page.
      int64_t oscuros = 0;
      for (int32_t y = 0; y < imagen.height(); y += 2)
        for (int32_t x = 0; x < imagen.width(); x += 2)
          if (qGray(imagen.pixel(x, y)) < 128) ++oscuros;
      EXPECT_GT(oscuros, 100) << pagina.fileName().toStdString() << " is blank";
      lista_ << pagina.filePath();
    }
  }

  // The "-" sends the extracted text to standard output. If the tool cannot run the result is
  // empty, and the callers' searches in it then fail.
  QString Texto_Pdf(const char* nombre) {
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {salida_ + u'/' + QString::fromLatin1(nombre) + QStringLiteral(".pdf"),
                     QStringLiteral("-")});
    pdftotext.waitForFinished(kEsperaMs);
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
  }

  // Closes the program from its menu: the overdue-backup reminder, when it
  // comes, answered no, the close question yes; the program ends with 0.
  void Cerrar(TPrograma& p) {
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionCerrarAplicacion")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormAvisos")));
    // The first box may be either the reminder or the close question, so its text is read before
    // choosing. Responder then waits for the close question, which also covers the moment when the
    // reminder is still going away.
    if (p.Orden({QStringLiteral("text"), QStringLiteral("*/LblMensaje")})
            .contains(QStringLiteral("copia de seguridad")))
      p.Responder(QStringLiteral("copia de seguridad"), false);
    p.Responder(QStringLiteral("¿Desea cerrar la aplicación?"), true);
    int32_t estado = -1;
    ASSERT_TRUE(p.Terminar(estado));
    EXPECT_EQ(estado, 0);
  }

  // Declared before salida_ because members are initialised in declaration order and salida_ may
  // take its path from this folder.
  platform::test::TTempFolder carpeta_;
  bool conCapturas_;
  QString salida_;
  QString programa_;
  QString socket_;
  QString ejecucion_;
  int32_t capturas_ = 0;
  // Shots and drawn-back PDF pages in the order they were made; stays empty when no shots are
  // kept.
  QStringList lista_;
};

void TRecorrido::Dia() {
  // Stays alive until the end of the method, covering both the direct reads in Filas and the table
  // check after the program has closed.
  ordo::TDatasetComponentsScope componentes;
  // The test opens the tables in its own process, so the password has to be in this process's
  // session before the first call to Filas.
  ordo::DefaultSession().AddPassword(Clave_Tablas());
  const QString imagenes = programa_ + QStringLiteral("/Imagenes/");
  ASSERT_TRUE(QFile::copy(QStringLiteral(MARVOLEN_RESOURCES_DIR "/muestra/triangulo.jpg"),
                          imagenes + QStringLiteral("triangulo.jpg")));
  // Kept outside the program folder, and empty until the backup, so the single file found there
  // later is the archive.
  const QString copias = QString::fromStdString(carpeta_.File("copias"));
  ASSERT_TRUE(QDir().mkpath(copias));
  {
    TPrograma p(programa_, socket_, ejecucion_);
    ASSERT_TRUE(p.Conectar()) << "the program never listened";
    Esperar_Principal(p);
    Captura(p, "principal");

    // Three topics on the topics page.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionTemas")});
    // The order matters later: the questions page starts on the last topic added and moves up from
    // there.
    for (const char* tema : {"Álgebra", "Geometría", "Historia"}) {
      Anadir(p, QStringLiteral("FormPrincipal/FormTemas/BtnAnadir"), QStringLiteral("FormEdTemas"),
             QStringLiteral("EditTema"), QString::fromUtf8(tema));
      ASSERT_TRUE(p.Esperar_Modal(QString()));
    }
    Captura(p, "temas");
    // The topics were typed in mixed case, so this also checks that they are stored in capitals
    // with their accents kept.
    EXPECT_EQ(Filas("Temas", {"TEMA"}),
              (std::vector<std::string>{"GEOMETRÍA", "HISTORIA", "ÁLGEBRA"}));

    // Two levels in the levels window.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionBdAuxNiveles")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormNiveles")));
    for (const char* nivel : {"Básico", "Avanzado"}) {
      Anadir(p, QStringLiteral("*/BtnAnadir"), QStringLiteral("FormEdNiveles"),
             QStringLiteral("EditNivel"), QString::fromUtf8(nivel));
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormNiveles")));
    }
    Captura(p, "niveles");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnSalir")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    EXPECT_EQ(Filas("Niveles", {"NIVEL"}), (std::vector<std::string>{"AVANZADO", "BÁSICO"}));

    // Questions: one of the current topic (the last one added), two of the
    // topic above it, one of them with a picture chosen in the picture
    // dialog, and two of the first; each level chosen in the lookup box by
    // its first letter.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionPreguntas")});
    const QString temasPreguntas = QStringLiteral("FormPrincipal/FormPreguntas/GridTemas");
    // Entered on Historia. The first Up moves to Geometría for two questions and the second to
    // Álgebra for two more, which gives the five rows checked below.
    Pregunta(p, "B", "¿En qué año terminó la Guerra de los Cien Años?", "En 1453", {});
    p.Orden({QStringLiteral("key"), temasPreguntas, QStringLiteral("Up")});
    Pregunta(p, "B", "¿Cuánto suman los ángulos de un triángulo?", "180 grados",
             imagenes + QStringLiteral("triangulo.jpg"));
    Pregunta(p, "A", "Enuncie el teorema de Tales.", "Rectas paralelas cortadas por secantes", {});
    p.Orden({QStringLiteral("key"), temasPreguntas, QStringLiteral("Up")});
    Pregunta(p, "B", "¿Cuánto vale x si 2x + 3 = 7?", "x = 2", {});
    Pregunta(p, "A", "Resuelva x² - 5x + 6 = 0.", "x = 2 y x = 3", {});
    Captura(p, "preguntas");
    // The full path was typed in the picture dialog, yet only the file name is expected in the
    // table. Questions without a picture end in a bare "|".
    EXPECT_EQ(Filas("Preguntas", {"TEMA", "NIVEL", "RESPUESTA", "IMAGEN"}),
              (std::vector<std::string>{
                  "GEOMETRÍA|AVANZADO|Rectas paralelas cortadas por secantes|",
                  "GEOMETRÍA|BÁSICO|180 grados|triangulo.jpg", "HISTORIA|BÁSICO|En 1453|",
                  "ÁLGEBRA|AVANZADO|x = 2 y x = 3|", "ÁLGEBRA|BÁSICO|x = 2|"}));

    // A header and a footer.
    Texto_Pagina(p, "AccionEncabezados", "FormEncabezado", "FormEdEncabezado", "DbmEncabezado",
                 "IES Marvolen - Departamento de Ciencias");
    Texto_Pagina(p, "AccionPies", "FormPie", "FormEdPie", "DbmPie", "Revise sus respuestas");
    EXPECT_EQ(Filas("Encabezado", {"ENCABEZADO"}),
              (std::vector<std::string>{"IES Marvolen - Departamento de Ciencias"}));
    EXPECT_EQ(Filas("Pies", {"PIE"}), (std::vector<std::string>{"Revise sus respuestas"}));

    // An automatic exam from two proposal rows (one question of each of
    // the first two topics), a question added by hand, the header and the
    // footer stamped onto it.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionExamenAuto")});
    const QString generacion = QStringLiteral("FormPrincipal/FormExamen/");
    for (int32_t fila = 0; fila < 2; ++fila) {
      // The first proposal uses the topic where the grid stands, Álgebra; the second needs one
      // step down to Geometría.
      if (fila > 0)
        p.Orden({QStringLiteral("key"), generacion + QStringLiteral("GridTemas"),
                 QStringLiteral("Down")});
      p.Orden({QStringLiteral("act"), generacion + QStringLiteral("AccionAnade")});
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormEdGenExamen")));
      p.Orden({QStringLiteral("type"), QStringLiteral("*/EditNumPreguntas"), QStringLiteral("1")});
      p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
      ASSERT_TRUE(p.Esperar_Modal(QString()));
    }
    EXPECT_EQ(Filas("Resumen", {"TEMA", "PREGUNTAS"}),
              (std::vector<std::string>{"GEOMETRÍA|1", "ÁLGEBRA|1"}));
    Captura(p, "propuestas");
    p.Orden({QStringLiteral("act"), generacion + QStringLiteral("AccionGeneraExamen")});
    p.Responder(QStringLiteral("El examen se ha generado correctamente."), true);
    // The manual selection opens by itself after the automatic exam, so no menu action is sent for
    // it.
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormSelecManu")));
    Anadir_A_Mano(p);
    Captura(p, "seleccion_manual");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnCerrar")});
    p.Responder(QStringLiteral("¿Desea seleccionar un Encabezado para este Examen?"), true);
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormEncabezado")));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/SpeedButton1")});
    p.Responder(QStringLiteral("¿Desea seleccionar un Pie para este Examen?"), true);
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormPie")));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/SpeedButton1")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    const std::vector<std::string> examen = Filas("Examen", {"TEMA", "M_ENCABEZADO", "M_PIE"});
    // Two questions come from the proposals and one was added by hand.
    ASSERT_EQ(examen.size(), 3U);
    for (const std::string& fila : examen)
      EXPECT_NE(fila.find("|IES Marvolen - Departamento de Ciencias|Revise sus respuestas"),
                std::string::npos)
          << fila;
    Captura(p, "examen_generado");

    // The exam and its answers printed to PDF.
    p.Orden({QStringLiteral("act"), generacion + QStringLiteral("AccionImprimeExamen")});
    Imprimir_Vista(p, "examen", true);
    // Closing the exam's preview brings up the offer to print the answers, so this order follows
    // the program's own flow.
    p.Responder(QStringLiteral("¿Desea imprimir las respuestas?"), true);
    Imprimir_Vista(p, "respuestas", true);
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    // The answer sheet holds the answer of every question of the exam.
    // (Spaces compared apart: the PDF's text extraction joins short words.)
    // The exam's pages carry the program's date and time.
    EXPECT_TRUE(Texto_Pdf("examen").contains(QString::fromLatin1(kFechaRecorrido) + u' ' +
                                             QString::fromLatin1(kMomentoRecorrido).mid(11, 5)));
    // Blanks are removed from both sides, so "x = 2 y x = 3" is compared as "x=2yx=3" and a space
    // lost in extraction does not matter.
    const QString hoja = Texto_Pdf("respuestas").remove(u' ');
    for (const std::string& respuesta : Filas("Examen", {"RESPUESTA"}))
      EXPECT_TRUE(hoja.contains(QString::fromStdString(respuesta).remove(u' '))) << respuesta;

    // The exam saved in the history, reopened there and printed.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionGuardarExamen")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormGuardaExamen")));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAnadir")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormEdGuardaExamen")));
    p.Orden({QStringLiteral("type"), QStringLiteral("*/EditDescripcion"),
             QStringLiteral("Primer trimestre")});
    // The date as the user types it: its digits into the date's mask.
    const QString hoy = QString::fromLatin1(kFechaRecorrido);
    // Only the digits are sent, as the mask supplies the slashes: a date such as 05/11/2030 would
    // be typed as 05112030.
    p.Orden({QStringLiteral("type"), QStringLiteral("*/EditFecha"), QString(hoy).remove(u'/')});
    // Gives the typed digits time to reach the edit. If the mask then shows something else, the
    // whole date is written over it, and Reescribir checks the outcome.
    QThread::msleep(100);
    if (p.Orden({QStringLiteral("text"), QStringLiteral("*/EditFecha")}) != hoy)
      Reescribir(p, QStringLiteral("*/EditFecha"), hoy);
    Captura(p, "guardar_examen");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    // Both offers are declined, so the exam is saved without choosing another header or footer.
    p.Responder(QStringLiteral("Encabezado"), false);
    p.Responder(QStringLiteral("Pie"), false);
    p.Responder(QStringLiteral("El examen se ha guardado con éxito"), true);
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormGuardaExamen")));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnCerrar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    EXPECT_EQ(Filas("NumExamen", {"DESCRIPCION"}), (std::vector<std::string>{"Primer trimestre"}));
    // The history must hold as many rows as the exam that was saved.
    EXPECT_EQ(Filas("HistoExamen", {"TEMA"}).size(), 3U);

    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionRecuperaExamen")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormRecuperaExamen")));
    Captura(p, "recuperar_examen");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/SbImprimir")});
    Imprimir_Vista(p, "examen_guardado", true);
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormRecuperaExamen")));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/SbCerrar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));

    // A manual exam: the exam emptied, one question chosen by hand.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionExamenManual")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormSelecManu")));
    Anadir_A_Mano(p);
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnCerrar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    // The exam held three questions before, so a single row shows that the manual exam started
    // from an empty one.
    EXPECT_EQ(Filas("Examen", {"TEMA"}).size(), 1U);

    // A backup, a change, the backup restored: the change is gone.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionHacerCopiaSeg")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormCopiaSegOrdo")));
    Reescribir(p, QStringLiteral("*/EditCarpetaDestino"), copias);
    Reescribir(p, QStringLiteral("*/EditNomFichero"), QStringLiteral("copia_e2e"));
    Captura(p, "copia_seguridad");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    p.Responder(QStringLiteral("Copia de Seguridad realizada"), true);
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    const QFileInfoList archivos = QDir(copias).entryInfoList(QDir::Files);
    ASSERT_EQ(archivos.size(), 1);
    // The archive is named after the program's day, not the machine's.
    EXPECT_TRUE(archivos.front().fileName().startsWith(QStringLiteral("copia_e2e 16-")) &&
                archivos.front().fileName().endsWith(QStringLiteral("-2026.bck")))
        << archivos.front().fileName().toStdString();

    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionTemas")});
    Anadir(p, QStringLiteral("FormPrincipal/FormTemas/BtnAnadir"), QStringLiteral("FormEdTemas"),
           QStringLiteral("EditTema"), QStringLiteral("Química"));
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    // Checked before restoring: without proof that the fourth topic reached the table, finding
    // three afterwards would say nothing about the restore.
    EXPECT_EQ(Filas("Temas", {"TEMA"}).size(), 4U);

    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionRecuperarCopiaSeg")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormCopiaSegOrdo")));
    // Uses the path found in the folder, because the program adds the date to the name that was
    // typed.
    Reescribir(p, QStringLiteral("*/EditFicheroOrigen"), archivos.front().filePath());
    Captura(p, "restaurar_copia");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    p.Responder(QStringLiteral("Se sobreescribirán los datos anteriores"), true);
    p.Responder(QStringLiteral("Copia de Seguridad restaurada"), true);
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    EXPECT_EQ(Filas("Temas", {"TEMA"}),
              (std::vector<std::string>{"GEOMETRÍA", "HISTORIA", "ÁLGEBRA"}));

    // Repair, then optimise, every table of the data folder.
    for (const char* accion : {"AccionRepararTablas", "AccionOptimizarTablas"}) {
      // Names the current action in any failure inside the loop, as both passes run the same code.
      SCOPED_TRACE(accion);
      p.Orden(
          {QStringLiteral("act"), QStringLiteral("FormPrincipal/") + QString::fromLatin1(accion)});
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormReindexarBd")));
      p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
      // Only part of each message is given, so that the same texts serve for repairing and for
      // optimising.
      p.Responder(QStringLiteral("¿Desea comenzar la"), true);
      p.Responder(QStringLiteral("ha terminado satisfactoriamente"), true);
      ASSERT_TRUE(p.Esperar_Modal(QString()));
    }
    Captura(p, "tablas_reparadas");
    // All five questions have to survive both operations.
    EXPECT_EQ(Filas("Preguntas", {"PREGUNTA"}).size(), 5U);

    // The access password enabled in the configuration window.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionConfiguracion")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormConfiguracion")));
    p.Orden(
        {QStringLiteral("pick"), QStringLiteral("*/RgClave"), QStringLiteral("Clave Habilitada")});
    // The second start further down depends on this password having been saved.
    p.Orden({QStringLiteral("type"), QStringLiteral("*/EditClave"), QStringLiteral("tiza")});
    Captura(p, "configuracion_clave");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    // Accepts the box whatever it says; only its appearance is waited for.
    p.Responder(QString(), true);
    ASSERT_TRUE(p.Esperar_Modal(QString()));

    // The information window on its contact page: both links go to the
    // link opener (recorded while driven), the licence page shows its
    // document.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionContactar")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormInformacion")));
    p.Orden({QStringLiteral("click"), QStringLiteral("*/LblWeb")});
    p.Orden({QStringLiteral("click"), QStringLiteral("*/LblCorreo")});
    // The links are reported after the clicks have been handled, in click order: the web page
    // first, then the mail address.
    QThread::msleep(200);
    EXPECT_EQ(p.Orden(QStringLiteral("enlaces")),
              QStringLiteral("https://marvolen.example/\nMailTo:soporte@marvolen.example"));
    Captura(p, "informacion_contactar");
    p.Orden({QStringLiteral("tab"), QStringLiteral("*/PcInformacion"), QStringLiteral("1")});
    // The page may be shown before its text is loaded, so the wait is for some text that is not
    // blank.
    const QDeadlineTimer licencia(kEsperaMs);
    while (p.Orden({QStringLiteral("text"), QStringLiteral("*/ReLicencia")}).trimmed().isEmpty() &&
           !licencia.hasExpired())
      QThread::msleep(50);
    EXPECT_FALSE(
        p.Orden({QStringLiteral("text"), QStringLiteral("*/ReLicencia")}).trimmed().isEmpty());
    Captura(p, "informacion_licencia");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnContinuar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));

    // A second start only brings the first forward and ends.
    {
      // Shares the runtime folder with the first copy, which is how the single-copy guard finds
      // it, and gets no socket so that it does not compete for the first one's. It must end by
      // itself with 0 while the first keeps running.
      TPrograma segunda(programa_, QString(), ejecucion_);
      int32_t estado = -1;
      EXPECT_TRUE(segunda.Terminar(estado));
      EXPECT_EQ(estado, 0);
    }
    EXPECT_EQ(p.Orden(QStringLiteral("windows")), QStringLiteral("FormPrincipal:QWidget"));
    Captura(p, "segunda_copia");
    Cerrar(p);
  }

  // Started again: the password is asked, a wrong one refused, the right one
  // lets the program in.
  {
    // Uses the same program folder, so the settings saved by the first run apply. The first copy
    // has ended by now; otherwise this one would give way to it.
    TPrograma p(programa_, socket_, ejecucion_);
    ASSERT_TRUE(p.Conectar()) << "the program never listened";
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormPassword")));
    p.Orden({QStringLiteral("type"), QStringLiteral("*/EditPassword"), QStringLiteral("tizo")});
    Captura(p, "clave_pedida");
    p.Orden({QStringLiteral("key"), QStringLiteral("*/EditPassword"), QStringLiteral("Return")});
    p.Responder(QStringLiteral("La clave no es correcta"), true);
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormPassword")));
    // Typed without clearing the field first, so this step also relies on the refused entry being
    // gone or replaced: "tizotiza" would be refused again.
    p.Orden({QStringLiteral("type"), QStringLiteral("*/EditPassword"), QStringLiteral("tiza")});
    p.Orden({QStringLiteral("key"), QStringLiteral("*/EditPassword"), QStringLiteral("Return")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    Esperar_Principal(p);
    Captura(p, "tras_la_clave");
    EXPECT_TRUE(p.Orden(QStringLiteral("enlaces")).isEmpty());  // a new run, nothing opened
    Cerrar(p);
  }

  // Every table verifies clean once the program has let go of them.
  for (const QFileInfo& tabla : QDir(programa_ + QStringLiteral("/Datos"))
                                    .entryInfoList({QStringLiteral("*.DAT")}, QDir::Files)) {
    // Opened only after both copies have ended, so the files are in their final state and no other
    // process of this run holds them.
    ordo::TOrdoTable t(nullptr);
    t.SetTableName(tabla.filePath().toStdString());
    EXPECT_TRUE(t.RepairTable(false)) << tabla.fileName().toStdString() << " needed mending";
  }
  // Catches errors that the program wrote to its log without showing any window.
  EXPECT_FALSE(QFileInfo::exists(programa_ + QStringLiteral("/Marvolen_errores.txt")))
      << "the program logged an error";
}

}  // namespace

QStringList Dia_Del_Profesor(const QString& capturas) {
  TRecorrido recorrido(capturas);
  recorrido.Preparar();
  // An ASSERT_ that fails in Preparar returns only from that method, so the day is skipped here.
  // If Dia itself stops halfway, the pictures made up to then are still returned.
  if (::testing::Test::HasFatalFailure()) return {};
  recorrido.Dia();
  return recorrido.Lista();
}

}  // namespace marvolen::test
