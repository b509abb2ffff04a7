// The single-copy guard inside one process: two guards are two open file
// descriptions, so their locks conflict as two processes' would.
#include "app/main/shared_mem.h"

#include <QLocalSocket>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

bool Existe(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t Modo(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Sets or clears an environment variable for one test.
class TVariable {
 public:
  TVariable(const char* nombre, const std::string* valor) : nombre_(nombre) {
    if (const char* previo = std::getenv(nombre)) previo_ = std::make_unique<std::string>(previo);
    if (valor)
      ::setenv(nombre, valor->c_str(), 1);
    else
      ::unsetenv(nombre);
  }
  ~TVariable() {
    if (previo_)
      ::setenv(nombre_, previo_->c_str(), 1);
    else
      ::unsetenv(nombre_);
  }

 private:
  const char* nombre_;
  std::unique_ptr<std::string> previo_;
};

class GuardiaTest : public ::testing::Test {
 protected:
  TOpcionesGuardia Opciones() const {
    TOpcionesGuardia opciones;
    opciones.Carpeta = carpeta_.Path();
    opciones.EsperaConexionMs = 1000;
    return opciones;
  }
  platform::test::TTempFolder carpeta_;
};

TEST_F(GuardiaTest, ALaterCopyFindsTheFirstAndBringsItForward) {
  tSharedMem primera(Opciones());
  int32_t avisos = 0;
  primera.OnShow = [&] { ++avisos; };
  EXPECT_FALSE(primera.AlreadyRunning);
  EXPECT_TRUE(primera.Guardando());
  EXPECT_TRUE(primera.Escuchando());
  EXPECT_EQ(primera.Fallo(), "");
  EXPECT_EQ(primera.FicheroBloqueo(), carpeta_.File("Marvolen.lock"));
  EXPECT_TRUE(Existe(carpeta_.File("Marvolen.socket")));
  // The first copy does nothing with ShowOtherInstance.
  EXPECT_FALSE(primera.ShowOtherInstance());

  {
    tSharedMem segunda(Opciones());
    EXPECT_TRUE(segunda.AlreadyRunning);
    EXPECT_FALSE(segunda.Guardando());
    EXPECT_FALSE(segunda.Escuchando());
    EXPECT_EQ(segunda.Fallo(), "");
    EXPECT_TRUE(segunda.ShowOtherInstance());
  }
  for (int32_t i = 0; i < 100 && avisos == 0; ++i) tk::test::ProcessEvents(10);
  EXPECT_EQ(avisos, 1);

  // Another line, or a line without its end, is ignored.
  for (const char* texto : {"hola\n", "show", "showshow\n"}) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(primera.FicheroSocket()));
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(texto);
    socket.waitForBytesWritten(1000);
    tk::test::ProcessEvents(50);
    socket.disconnectFromServer();
  }
  tk::test::ProcessEvents(50);
  EXPECT_EQ(avisos, 1);
}

TEST_F(GuardiaTest, TheLockGoesWithItsHolderAndTheNextCopyIsFirst) {
  auto primera = std::make_unique<tSharedMem>(Opciones());
  ASSERT_TRUE(primera->Guardando());
  primera.reset();
  // The socket is gone; the lock file stays (a new one would let two copies
  // lock two files).
  EXPECT_FALSE(Existe(carpeta_.File("Marvolen.socket")));
  EXPECT_TRUE(Existe(carpeta_.File("Marvolen.lock")));
  tSharedMem siguiente(Opciones());
  EXPECT_FALSE(siguiente.AlreadyRunning);
  EXPECT_TRUE(siguiente.Guardando());
  EXPECT_TRUE(siguiente.Escuchando());
}

TEST_F(GuardiaTest, ASocketFileLeftByAKilledCopyIsCleared) {
  platform::test::WriteFileText(carpeta_.File("Marvolen.socket"), "resto");
  tSharedMem guardia(Opciones());
  EXPECT_FALSE(guardia.AlreadyRunning);
  EXPECT_TRUE(guardia.Escuchando());
  EXPECT_EQ(guardia.Fallo(), "");
}

TEST_F(GuardiaTest, OtherNamesAreOtherGuards) {
  tSharedMem primera(Opciones());
  TOpcionesGuardia otra = Opciones();
  otra.Nombre = "Otro";
  tSharedMem segunda(otra);
  EXPECT_FALSE(segunda.AlreadyRunning);
  EXPECT_TRUE(segunda.Guardando());
}

// Only a lock another description holds means another copy; every other
// failure lets the program start and says why.
TEST_F(GuardiaTest, FailuresOtherThanAHeldLockLetTheProgramStart) {
  using platform::test::TOsCall;
  struct Caso {
    const char* nombre;
    TOsCall llamada;
    int error;
    bool otraCopia;
    int32_t codigo;
  };
  const Caso casos[] = {
      {"open EACCES", TOsCall::Open, EACCES, false, 5},
      {"open EROFS", TOsCall::Open, EROFS, false, 0},
      {"fcntl ENOLCK", TOsCall::FcntlLock, ENOLCK, false, 0},
      {"fcntl EINTR then taken", TOsCall::FcntlLock, EINTR, false, 0},
      {"fcntl EAGAIN", TOsCall::FcntlLock, EAGAIN, true, 0},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    platform::test::TScopedOsFaults faults;
    faults.Add({caso.llamada, caso.error});
    tSharedMem guardia(Opciones());
    EXPECT_EQ(guardia.AlreadyRunning, caso.otraCopia);
    const bool fallo = !caso.otraCopia && caso.error != EINTR;
    EXPECT_EQ(!guardia.Fallo().empty(), fallo) << guardia.Fallo();
    EXPECT_EQ(guardia.Guardando(), !fallo && !caso.otraCopia);
    if (fallo && caso.codigo != 0) {
      EXPECT_EQ(guardia.CodigoFallo(), caso.codigo);
    }
    if (fallo) {
      EXPECT_NE(guardia.CodigoFallo(), 0);
    }
  }
}

TEST_F(GuardiaTest, ASocketThatCannotListenStillGuards) {
  // A folder name so long the socket's name does not fit a local address.
  const std::string larga = carpeta_.Path() + std::string(100, 'c');
  ASSERT_EQ(::mkdir(larga.c_str(), 0700), 0);
  TOpcionesGuardia opciones = Opciones();
  opciones.Carpeta = larga;
  opciones.EsperaConexionMs = 200;
  tSharedMem primera(opciones);
  EXPECT_TRUE(primera.Guardando());
  EXPECT_FALSE(primera.Escuchando());
  EXPECT_NE(primera.Fallo().find("demasiado largo"), std::string::npos) << primera.Fallo();
  tSharedMem segunda(opciones);
  EXPECT_TRUE(segunda.AlreadyRunning);
  // Nobody to bring forward: the later copy gives up after its wait.
  EXPECT_FALSE(segunda.ShowOtherInstance());
}

TEST_F(GuardiaTest, TheRuntimeFolderIsTheUsersOwn) {
  const std::string xdg = carpeta_.File("run");
  const std::string tmp = carpeta_.File("tmp");
  ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
  TVariable tmpdir("TMPDIR", &tmp);
  const std::string respaldo = tmp + "/marvolen-" + std::to_string(geteuid());
  std::string fallo;
  {
    TVariable runtime("XDG_RUNTIME_DIR", &xdg);
    EXPECT_EQ(Carpeta_Ejecucion(fallo), xdg);
    EXPECT_EQ(fallo, "");
    // Open to others: not a runtime folder; the per-user folder is made.
    ASSERT_EQ(::chmod(xdg.c_str(), 0755), 0);
    EXPECT_EQ(Carpeta_Ejecucion(fallo), respaldo);
    EXPECT_EQ(Modo(respaldo), 0700u);
  }
  {
    const std::string relativa = "run";
    TVariable runtime("XDG_RUNTIME_DIR", &relativa);
    EXPECT_EQ(Carpeta_Ejecucion(fallo), respaldo);
  }
  TVariable runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(Carpeta_Ejecucion(fallo), respaldo);
  // A per-user folder that others may write to, or a link, is refused: the
  // guard then fails and the program starts unguarded.
  ASSERT_EQ(::chmod(respaldo.c_str(), 0777), 0);
  EXPECT_EQ(Carpeta_Ejecucion(fallo), "");
  EXPECT_NE(fallo.find("abierta a otros"), std::string::npos) << fallo;
  {
    tSharedMem guardia;
    EXPECT_FALSE(guardia.AlreadyRunning);
    EXPECT_FALSE(guardia.Guardando());
    EXPECT_NE(guardia.Fallo(), "");
  }
  ASSERT_EQ(::rmdir(respaldo.c_str()), 0);
  ASSERT_EQ(::symlink(xdg.c_str(), respaldo.c_str()), 0);
  EXPECT_EQ(Carpeta_Ejecucion(fallo), "");
  EXPECT_NE(fallo.find("enlace"), std::string::npos) << fallo;
  ASSERT_EQ(::unlink(respaldo.c_str()), 0);
  // Owned by another user.
  ASSERT_EQ(::mkdir(respaldo.c_str(), 0700), 0);
  if (geteuid() == 0 && ::chown(respaldo.c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(Carpeta_Ejecucion(fallo), "");
    EXPECT_NE(fallo.find("otro usuario"), std::string::npos) << fallo;
  }
}

}  // namespace
}  // namespace marvolen
