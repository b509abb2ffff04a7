// A teacher's day through the real program: its own executable, started in
// a fresh program folder (an empty "Datos"), as scripts/run stages it, and
// driven by name through its window driver (MARVOLEN_CONDUCTOR) from this
// process. Each step is checked in the tables (read here through the engine
// while the program has them open) and kept on screen: whole-screen PNG
// shots numbered in the run's order under screenshots/<platform>/e2e. Any
// message box the script does not expect fails the run; at the end every
// table verifies clean and the program's error log was never written.
//
// Runs on a real X display only (label e2e; scripts/test runs it under
// scripts/with-display).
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
#include "platform/testing/temp_folder.h"

namespace marvolen {
namespace {

constexpr int32_t kEsperaMs = 20000;

QString Carpeta_Capturas() {
  const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
  return QStringLiteral(MARVOLEN_SCREENSHOT_DIR) + u'/' + plataforma + QStringLiteral("/e2e");
}

// One running copy of the program and the socket that drives it.
class TPrograma {
 public:
  TPrograma(const QString& carpeta, const QString& socket, const QStringList& argumentos = {})
      : socket_(socket) {
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    if (socket.isEmpty())
      entorno.remove(QStringLiteral("MARVOLEN_CONDUCTOR"));
    else
      entorno.insert(QStringLiteral("MARVOLEN_CONDUCTOR"), socket);
    proceso_.setProcessEnvironment(entorno);
    proceso_.setProcessChannelMode(QProcess::ForwardedChannels);
    proceso_.start(carpeta + QStringLiteral("/Marvolen"), argumentos);
  }
  ~TPrograma() {
    if (proceso_.state() != QProcess::NotRunning) {
      proceso_.kill();
      proceso_.waitForFinished(10000);
    }
  }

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
    if (!conexion_) {
      ADD_FAILURE() << "not connected";
      return {};
    }
    conexion_->write(linea.toUtf8() + '\n');
    conexion_->waitForBytesWritten(kEsperaMs);
    const QDeadlineTimer limite(kEsperaMs);
    while (!conexion_->canReadLine() && !limite.hasExpired()) conexion_->waitForReadyRead(50);
    if (!conexion_->canReadLine()) {
      ADD_FAILURE() << "no reply to " << linea.toStdString();
      return {};
    }
    const QString respuesta = QString::fromUtf8(conexion_->readLine()).chopped(1);
    if (!respuesta.startsWith(QStringLiteral("ok\t"))) {
      if (!exigir) return QString();
      ADD_FAILURE() << linea.toStdString() << " -> " << respuesta.toStdString();
      return {};
    }
    return respuesta.mid(3).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  }
  QString Orden(std::initializer_list<QString> campos) {
    return Orden(QStringList(campos).join(u'\t'));
  }

  QString Modal() { return Orden(QStringLiteral("modal")); }

  // Waits until the active modal window is the one named ("" for none); a
  // message box that shows up instead fails with its text.
  bool Esperar_Modal(const QString& nombre) {
    const QDeadlineTimer limite(kEsperaMs);
    QString actual;
    while (!limite.hasExpired()) {
      actual = Modal();
      if (actual == nombre) return true;
      if (actual == QStringLiteral("FormAvisos") && nombre != actual) {
        ADD_FAILURE()
            << "unexpected message: "
            << Orden({QStringLiteral("text"), QStringLiteral("*/LblMensaje")}).toStdString();
        return false;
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
    const QDeadlineTimer limite(kEsperaMs);
    QString mensaje;
    while (!limite.hasExpired()) {
      if (Modal() == QStringLiteral("FormAvisos")) {
        const QString leido = Orden(QStringLiteral("text\t*/LblMensaje"), false);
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

  bool Terminar(int32_t& estado) {
    if (!proceso_.waitForFinished(kEsperaMs)) return false;
    estado = proceso_.exitCode();
    return proceso_.exitStatus() == QProcess::NormalExit;
  }
  QProcess& Proceso() { return proceso_; }

 private:
  QString socket_;
  QProcess proceso_;
  std::unique_ptr<QLocalSocket> conexion_;
};

class RecorridoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programa_ = QString::fromStdString(carpeta_.File("programa"));
    socket_ = QString::fromStdString(carpeta_.File("conductor"));
    // The program folder as scripts/run stages it.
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
    ASSERT_TRUE(QFile::copy(QStringLiteral(MARVOLEN_EXE), programa_ + QStringLiteral("/Marvolen")));
    QDir(Carpeta_Capturas()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Carpeta_Capturas()));
  }

  // A whole-screen shot, numbered in the run's order.
  void Captura(TPrograma& p, const char* nombre) {
    ++capturas_;
    const QString fichero = QStringLiteral("%1/%2_%3.png")
                                .arg(Carpeta_Capturas())
                                .arg(capturas_, 2, 10, QLatin1Char('0'))
                                .arg(QString::fromLatin1(nombre));
    p.Orden({QStringLiteral("shot"), fichero});
    lista_ << fichero;
  }

  std::string Datos(const char* tabla) const {
    return programa_.toStdString() + "/Datos/" + tabla + ".DAT";
  }
  std::vector<std::string> Filas(const char* tabla, const std::vector<std::string>& campos) {
    std::vector<std::string> filas = test::FilasTabla(Datos(tabla), campos);
    std::sort(filas.begin(), filas.end());
    return filas;
  }

  // Adds a row through a list window's "Añadir" and its edit dialog.
  void Anadir(TPrograma& p, const QString& boton, const QString& dialogo, const QString& edit,
              const QString& texto) {
    p.Orden({QStringLiteral("click"), boton});
    ASSERT_TRUE(p.Esperar_Modal(dialogo));
    p.Orden({QStringLiteral("type"), QStringLiteral("*/") + edit, texto});
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
  }

  platform::test::TTempFolder carpeta_;
  QString programa_;
  QString socket_;
  int32_t capturas_ = 0;
  QStringList lista_;
};

TEST_F(RecorridoTest, ATeachersDayThroughTheRealWindows) {
  ordo::TDatasetComponentsScope componentes;
  ordo::DefaultSession().AddPassword(Clave_Tablas());
  {
    TPrograma p(programa_, socket_);
    ASSERT_TRUE(p.Conectar()) << "the program never listened";
    // The welcome window gives way to the main window on its presentation page.
    const QDeadlineTimer limite(kEsperaMs);
    while (p.Orden(QStringLiteral("windows")).contains(QStringLiteral("FormAcercaDe")) &&
           !limite.hasExpired())
      QThread::msleep(50);
    EXPECT_EQ(p.Orden(QStringLiteral("windows")), QStringLiteral("FormPrincipal:QWidget"));
    Captura(p, "principal");

    // Three topics on the topics page.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionTemas")});
    for (const char* tema : {"Álgebra", "Geometría", "Historia"}) {
      Anadir(p, QStringLiteral("FormPrincipal/FormTemas/BtnAnadir"), QStringLiteral("FormEdTemas"),
             QStringLiteral("EditTema"), QString::fromUtf8(tema));
      ASSERT_TRUE(p.Esperar_Modal(QString()));
    }
    Captura(p, "temas");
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

    // A question of the current topic (the last one added), its level
    // chosen in the lookup box by its first letter.
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionPreguntas")});
    p.Orden({QStringLiteral("click"), QStringLiteral("FormPrincipal/FormPreguntas/BtnAnadir")});
    ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormEdPreguntas")));
    p.Orden({QStringLiteral("type"), QStringLiteral("*/CbNivel"), QStringLiteral("B")});
    p.Orden({QStringLiteral("type"), QStringLiteral("*/DbmPregunta"),
             QStringLiteral("¿Cuánto vale x si 2x + 3 = 7?")});
    p.Orden({QStringLiteral("type"), QStringLiteral("*/DbmRespuesta"), QStringLiteral("x = 2")});
    Captura(p, "pregunta");
    p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
    ASSERT_TRUE(p.Esperar_Modal(QString()));
    Captura(p, "preguntas");
    EXPECT_EQ(Filas("Preguntas", {"TEMA", "NIVEL", "PREGUNTA", "RESPUESTA"}),
              (std::vector<std::string>{"HISTORIA|BÁSICO|¿Cuánto vale x si 2x + 3 = 7?|x = 2"}));

    // Repair, then optimise, every table of the data folder.
    for (const char* accion : {"AccionRepararTablas", "AccionOptimizarTablas"}) {
      SCOPED_TRACE(accion);
      p.Orden(
          {QStringLiteral("act"), QStringLiteral("FormPrincipal/") + QString::fromLatin1(accion)});
      ASSERT_TRUE(p.Esperar_Modal(QStringLiteral("FormReindexarBd")));
      p.Orden({QStringLiteral("click"), QStringLiteral("*/BtnAceptar")});
      p.Responder(QStringLiteral("¿Desea comenzar la"), true);
      p.Responder(QStringLiteral("ha terminado satisfactoriamente"), true);
      ASSERT_TRUE(p.Esperar_Modal(QString()));
    }
    Captura(p, "tablas_reparadas");
    EXPECT_EQ(Filas("Temas", {"TEMA"}).size(), 3U);
    EXPECT_EQ(Filas("Preguntas", {"PREGUNTA"}).size(), 1U);

    // A second start only brings the first forward and ends.
    {
      TPrograma segunda(programa_, QString());
      int32_t estado = -1;
      EXPECT_TRUE(segunda.Terminar(estado));
      EXPECT_EQ(estado, 0);
    }
    EXPECT_EQ(p.Orden(QStringLiteral("windows")), QStringLiteral("FormPrincipal:QWidget"));
    Captura(p, "segunda_copia");

    // Close: the overdue-backup reminder (no), then the close question (yes).
    p.Orden({QStringLiteral("act"), QStringLiteral("FormPrincipal/AccionCerrarAplicacion")});
    p.Responder(QStringLiteral("copia de seguridad"), false);
    p.Responder(QStringLiteral("¿Desea cerrar la aplicación?"), true);
    int32_t estado = -1;
    ASSERT_TRUE(p.Terminar(estado));
    EXPECT_EQ(estado, 0);
  }

  // Every table verifies clean once the program has let go of them.
  for (const QFileInfo& tabla : QDir(programa_ + QStringLiteral("/Datos"))
                                    .entryInfoList({QStringLiteral("*.DAT")}, QDir::Files)) {
    ordo::TOrdoTable t(nullptr);
    t.SetTableName(tabla.filePath().toStdString());
    EXPECT_TRUE(t.RepairTable(false)) << tabla.fileName().toStdString() << " needed mending";
  }
  EXPECT_FALSE(QFileInfo::exists(programa_ + QStringLiteral("/Marvolen_errores.txt")))
      << "the program logged an error";
  std::printf("screenshots:\n%s\n", lista_.join(u'\n').toLocal8Bit().constData());
  for (const QString& fichero : lista_)
    EXPECT_FALSE(QImage(fichero).isNull()) << fichero.toStdString();
}

}  // namespace
}  // namespace marvolen

int main(int argc, char** argv) {
  QCoreApplication aplicacion(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
