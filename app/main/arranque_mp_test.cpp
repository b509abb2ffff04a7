// The single copy between real processes: each copy is the program's entry
// routine in a process of its own (marvolen_copia_prueba), over one program
// folder, with the runtime folder of its user.
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/maint/estructura_bd.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/field.h"

namespace marvolen {
namespace {

inline constexpr int32_t kEsperaMs = 60000;

// One running copy: its output lines as they come, commands on its input.
class TCopia {
 public:
  TCopia(const std::string& programa, const std::string& ejecucion) {
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(ejecucion));
    entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    proceso_.setProcessEnvironment(entorno);
    proceso_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proceso_.start(QStringLiteral(MARVOLEN_COPIA_PRUEBA), {QString::fromStdString(programa)});
  }
  ~TCopia() {
    if (proceso_.state() != QProcess::NotRunning) {
      proceso_.kill();
      proceso_.waitForFinished(10000);
    }
  }

  // Waits for a line starting with the prefix; "" when none came in time
  // (or the process ended first).
  std::string Esperar(const std::string& prefijo, int32_t ms = kEsperaMs) {
    QDeadlineTimer plazo(ms);
    for (;;) {
      while (visto_ < lineas_.size()) {
        const std::string& linea = lineas_[visto_++];
        if (linea.rfind(prefijo, 0) == 0) return linea;
      }
      if (plazo.hasExpired()) return {};
      if (!proceso_.canReadLine() &&
          !proceso_.waitForReadyRead(static_cast<int>(std::max<int64_t>(plazo.remainingTime(), 1)))) {
        if (proceso_.state() == QProcess::NotRunning && !proceso_.canReadLine()) {
          Leer();
          if (visto_ < lineas_.size()) continue;
          return {};
        }
      }
      Leer();
    }
  }
  // Whether a line with that prefix came (without waiting).
  bool Vista(const std::string& prefijo) {
    Leer();
    for (const std::string& linea : lineas_)
      if (linea.rfind(prefijo, 0) == 0) return true;
    return false;
  }
  // Sends a command and returns its answer line.
  std::string Orden(const std::string& orden) {
    proceso_.write((orden + "\n").c_str());
    proceso_.waitForBytesWritten(kEsperaMs);
    const std::string prefijo = orden == "estado" ? "estado" : "";
    for (;;) {
      std::string linea = Esperar(prefijo);
      if (linea.empty()) return {};
      if (prefijo.empty() && linea.rfind("ok", 0) != 0 && linea.rfind("err", 0) != 0) continue;
      return linea;
    }
  }
  bool Terminada(int32_t ms) { return proceso_.waitForFinished(ms); }
  int32_t Estado() const { return proceso_.exitCode(); }
  void Matar() {
    proceso_.kill();
    proceso_.waitForFinished(10000);
  }

 private:
  void Leer() {
    while (proceso_.canReadLine()) {
      std::string linea = proceso_.readLine().toStdString();
      while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.pop_back();
      lineas_.push_back(linea);
    }
  }

  QProcess proceso_;
  std::vector<std::string> lineas_;
  size_t visto_ = 0;
};

class ArranqueVariasCopiasTest : public ::testing::Test {
 protected:
  ArranqueVariasCopiasTest()
      : programa_(carpeta_.File("prog")), usuario1_(carpeta_.File("run1")),
        usuario2_(carpeta_.File("run2")) {
    for (const std::string& c : {programa_, usuario1_, usuario2_}) ::mkdir(c.c_str(), 0700);
    for (const char* c : {"Datos", "Imagenes", "Help", "Informacion", "Temp"})
      ::mkdir((programa_ + "/" + c).c_str(), 0700);
  }

  std::unique_ptr<TCopia> Arrancar(const std::string& ejecucion) {
    return std::make_unique<TCopia>(programa_, ejecucion);
  }

  // Makes the tables and enables the access password (empty Clave: only an
  // empty password is accepted), before any copy runs.
  void Habilitar_Clave() {
    Fijar_Carpeta_Programa(programa_);
    {
      ordo::TDatasetComponentsScope componentes;
      test::TAvisosGrabados avisos;
      TFormDatos datos(nullptr);
      datos.DataModuleCreate();
      ordo::TOrdoTable* config = datos.TblConfig;
      config->Open();
      config->Append();
      config->FieldByName("CLAVE_HABILITADA")->SetAsBoolean(true);
      config->FieldByName("DIASBACKUP")->SetAsInteger(10);
      config->FieldByName("VERSION")->SetAsString("V1.20");
      config->Post();
      datos.Cerrar_Base_Datos();
    }
    Fijar_Carpeta_Programa("");
  }

  platform::test::TTempFolder carpeta_;
  std::string programa_;
  std::string usuario1_;
  std::string usuario2_;
};

TEST_F(ArranqueVariasCopiasTest, ASecondStartRestoresTheMinimisedFirstAndEnds) {
  auto primera = Arrancar(usuario1_);
  ASSERT_NE(primera->Esperar("momento presentada"), "");
  ASSERT_EQ(primera->Orden("minimizar"), "ok");
  EXPECT_NE(primera->Orden("estado").find("minimizada=1"), std::string::npos);

  auto segunda = Arrancar(usuario1_);
  EXPECT_NE(segunda->Esperar("momento otra_copia"), "");
  ASSERT_TRUE(segunda->Terminada(kEsperaMs));
  EXPECT_EQ(segunda->Estado(), 0);
  EXPECT_FALSE(segunda->Vista("momento principal_creada"));

  EXPECT_NE(primera->Esperar("momento mostrar"), "");
  EXPECT_NE(primera->Orden("estado").find("minimizada=0"), std::string::npos);
  EXPECT_EQ(primera->Orden("salir"), "ok");
  EXPECT_NE(primera->Esperar("fin 0"), "");
  ASSERT_TRUE(primera->Terminada(kEsperaMs));
  // The first copy's guard is gone with it: a new start is the first again.
  auto tercera = Arrancar(usuario1_);
  EXPECT_NE(tercera->Esperar("momento principal_creada"), "");
}

TEST_F(ArranqueVariasCopiasTest, TwoStartsAtOnceLeaveOne) {
  auto a = Arrancar(usuario1_);
  auto b = Arrancar(usuario1_);
  const bool aTermina = a->Terminada(20000);
  const bool bTermina = b->Terminada(aTermina ? 3000 : 20000);
  ASSERT_NE(aTermina, bTermina) << "exactly one copy must end";
  TCopia& queda = aTermina ? *b : *a;
  TCopia& acaba = aTermina ? *a : *b;
  EXPECT_TRUE(acaba.Vista("momento otra_copia"));
  EXPECT_FALSE(acaba.Vista("momento principal_creada"));
  EXPECT_NE(queda.Esperar("momento principal_creada"), "");
  // The ending copy reached the one that stays.
  EXPECT_NE(queda.Esperar("momento mostrar"), "");
}

TEST_F(ArranqueVariasCopiasTest, AKilledCopyLeavesNothingThatBlocks) {
  auto primera = Arrancar(usuario1_);
  ASSERT_NE(primera->Esperar("momento presentada"), "");
  primera->Matar();
  struct stat st {};
  // Its socket file is left behind; the next start clears it.
  EXPECT_EQ(::stat((usuario1_ + "/Marvolen.socket").c_str(), &st), 0);
  auto siguiente = Arrancar(usuario1_);
  EXPECT_NE(siguiente->Esperar("momento presentada"), "");
  EXPECT_FALSE(siguiente->Vista("momento otra_copia"));
  // And it guards in turn.
  auto otra = Arrancar(usuario1_);
  EXPECT_NE(otra->Esperar("momento otra_copia"), "");
  EXPECT_NE(siguiente->Esperar("momento mostrar"), "");
}

TEST_F(ArranqueVariasCopiasTest, AnotherUsersCopyRunsBesideAndSharesTheBank) {
  auto mia = Arrancar(usuario1_);
  ASSERT_NE(mia->Esperar("momento presentada"), "");
  auto suya = Arrancar(usuario2_);
  ASSERT_NE(suya->Esperar("momento presentada"), "");
  EXPECT_FALSE(suya->Vista("momento otra_copia"));
  EXPECT_EQ(suya->Orden("buscar_pregunta ¿Cuánto es 2+2?"), "ok 0");
  EXPECT_EQ(mia->Orden("anadir_pregunta ¿Cuánto es 2+2?"), "ok");
  // The other copy's open table shows it after a refresh.
  EXPECT_EQ(suya->Orden("buscar_pregunta ¿Cuánto es 2+2?"), "ok 1");
  EXPECT_EQ(mia->Orden("salir"), "ok");
  EXPECT_EQ(suya->Orden("salir"), "ok");
  EXPECT_NE(mia->Esperar("fin 0"), "");
  EXPECT_NE(suya->Esperar("fin 0"), "");
}

TEST_F(ArranqueVariasCopiasTest, ASecondStartBringsTheFirstsPasswordPromptForward) {
  Habilitar_Clave();
  auto primera = Arrancar(usuario1_);
  ASSERT_NE(primera->Esperar("momento principal_creada"), "");
  std::string estado;
  for (int32_t i = 0; i < 200; ++i) {
    estado = primera->Orden("estado");
    if (estado.find("modal=FormPassword") != std::string::npos) break;
  }
  ASSERT_NE(estado.find("modal=FormPassword"), std::string::npos) << estado;
  auto segunda = Arrancar(usuario1_);
  EXPECT_NE(segunda->Esperar("momento otra_copia"), "");
  ASSERT_TRUE(segunda->Terminada(kEsperaMs));
  EXPECT_NE(primera->Esperar("momento mostrar"), "");
  estado = primera->Orden("estado");
  EXPECT_NE(estado.find("modal=FormPassword"), std::string::npos) << estado;
  EXPECT_NE(estado.find("activa=FormPassword"), std::string::npos) << estado;
  // Still before the message loop: the main window was never shown.
  EXPECT_FALSE(primera->Vista("momento principal_pintada"));
}

}  // namespace
}  // namespace marvolen
