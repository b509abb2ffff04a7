/*
 * Takes a per-user file lock and pairs it with a local socket, so that a second start can signal
 * the first instead of running beside it. Construction does the whole setup in a fixed order:
 * choose the folder, build both paths, lock, and listen only if the lock was won. fd_,
 * AlreadyRunning and fallo_ carry the outcome to the later calls. Requests then arrive through Qt
 * signals, which need a running event loop, while the sending side blocks with its own waits.
 */
#include "app/main/shared_mem.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/os_calls.h"
#include "platform/os_error.h"

namespace marvolen {

tSharedMem* Instancia_Unica = nullptr;

namespace {

const QByteArray kOrdenMostrar = QByteArrayLiteral("show\n");

// Stops at one character, so "/" survives while "/tmp//" becomes "/tmp". An empty string stays
// empty, which the constructor reads as a request for the runtime folder.
std::string SinBarraFinal(std::string carpeta) {
  while (carpeta.size() > 1 && carpeta.back() == '/') carpeta.pop_back();
  return carpeta;
}

// The folder is this user's and closed to others (a runtime folder of the
// session manager is 0700 too).
bool CarpetaPropia(const std::string& carpeta, std::string& fallo) {
  struct stat st {};
  // lstat examines a link itself rather than its target, so a link to a directory fails the
  // S_ISDIR test below.
  if (platform::OsCalls().lstat(carpeta.c_str(), &st) != 0) {
    fallo = "no se puede examinar la carpeta " + carpeta + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    fallo = "la carpeta " + carpeta + " no es una carpeta (o es un enlace)";
    return false;
  }
  if (st.st_uid != geteuid()) {
    fallo = "la carpeta " + carpeta + " pertenece a otro usuario";
    return false;
  }
  // Any group or other bit refuses the folder: 0755 & 077 leaves 055, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    fallo = "la carpeta " + carpeta + " está abierta a otros usuarios";
    return false;
  }
  return true;
}

}  // namespace

std::string Carpeta_Ejecucion(std::string& fallo) {
  fallo.clear();
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    const std::string carpeta = SinBarraFinal(xdg);
    // The reason for rejecting this candidate is dropped, because the fallback may still succeed;
    // fallo describes only the fallback.
    std::string motivo;
    if (CarpetaPropia(carpeta, motivo)) return carpeta;
  }
  const std::string carpeta = SinBarraFinal(platform::GetTempDirectory()) + "/marvolen-" +
                              std::to_string(static_cast<uint32_t>(geteuid()));
  // EEXIST is normal after an earlier run. mkdir leaves an existing entry's type, owner and mode
  // as they were, so the check below must still judge it.
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) {
    fallo = "no se puede crear la carpeta " + carpeta + ": " + std::strerror(errno);
    return {};
  }
  if (!CarpetaPropia(carpeta, fallo)) return {};
  return carpeta;
}

tSharedMem::tSharedMem(const TOpcionesGuardia& opciones) : opciones_(opciones) {
  std::string carpeta = SinBarraFinal(opciones_.Carpeta);
  if (carpeta.empty()) {
    std::string motivo;
    carpeta = Carpeta_Ejecucion(motivo);
    if (carpeta.empty()) {
      Fallar(motivo, platform::kWinErrorAccessDenied);
      return;
    }
  }
  lockPath_ = carpeta + "/" + opciones_.Nombre + ".lock";
  socketPath_ = carpeta + "/" + opciones_.Nombre + ".socket";
  Bloquear();
  // Escuchar deletes any existing socket file, so it may run only under the lock; otherwise a
  // later copy would cut off the first one.
  if (Guardando()) Escuchar();
}

// A later copy has no server_ and fd_ is -1, so ending it leaves the first copy's socket and lock
// alone.
tSharedMem::~tSharedMem() {
  // The socket goes first, so no later copy talks to a copy that is ending;
  // the lock last.
  if (server_) {
    server_->close();
    server_.reset();
  }
  if (fd_ >= 0) platform::OsCalls().close(fd_);
}

// Texts accumulate, joined by "; ", but the first nonzero code is kept.
void tSharedMem::Fallar(const std::string& texto, int32_t error) {
  if (!fallo_.empty()) fallo_ += "; ";
  fallo_ += texto;
  if (codigoFallo_ == 0) codigoFallo_ = error;
}

void tSharedMem::Bloquear() {
  const platform::OsCallTable& os = platform::OsCalls();
  const int fd = os.open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Saved at once, since building the message can overwrite errno.
    const int error = errno;
    Fallar("no se puede abrir " + lockPath_ + ": " + std::strerror(error),
           platform::WindowsErrorFromErrno(error));
    return;
  }
  // The zero initialisation matters: open-file-description locks require l_pid to be 0. Locking
  // byte 0 works even though the file is empty.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int result;
  do {
    result = os.fcntl_lock(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    fd_ = fd;
    return;
  }
  const int error = errno;
  os.close(fd);
  if (error == EAGAIN || error == EACCES) {
    // Held by another open file description: a live copy (the kernel drops
    // the lock of a process that ended, however it ended).
    AlreadyRunning = true;
    return;
  }
  Fallar("no se puede bloquear " + lockPath_ + ": " + std::strerror(error),
         platform::WindowsErrorFromErrno(error));
}

void tSharedMem::Escuchar() {
  // The terminating null must fit too: with the 108-byte sun_path of Linux, 107 characters pass
  // and 108 fail.
  if (socketPath_.size() >= sizeof(sockaddr_un::sun_path)) {
    Fallar("el nombre del socket " + socketPath_ + " es demasiado largo",
           platform::kWinErrorFilenameTooLong);
    return;
  }
  const QString nombre = QString::fromStdString(socketPath_);
  // A socket file left by a killed copy: this copy holds the lock, so nobody
  // else listens on it.
  QLocalServer::removeServer(nombre);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(nombre)) {
    Fallar("no se puede escuchar en " + socketPath_ + ": " + server_->errorString().toStdString(),
           platform::kWinErrorAccessDenied);
    server_.reset();
    return;
  }
  QLocalServer* server = server_.get();
  // With the server as context object, the connection ends with it, so the captured this is not
  // used after server_ is destroyed.
  QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // One short line per connection; anything else is ignored.
        while (socket->canReadLine()) {
          const QByteArray linea = socket->readLine(64);
          // OnShow is assigned after construction; calling an empty std::function would throw.
          if (linea == kOrdenMostrar && OnShow) OnShow();
        }
        // What remains here has no line end. 64 bytes may wait for more, 65 drop the connection,
        // which bounds the buffering.
        if (socket->bytesAvailable() > 64) socket->abort();
      });
    }
  });
}

bool tSharedMem::Escuchando() const noexcept {
  return server_ && server_->isListening();
}

bool tSharedMem::ShowOtherInstance() {
  if (!AlreadyRunning || socketPath_.empty()) return false;
  // One deadline spans all attempts. Expiry is tested after an attempt, so even a wait of 0 tries
  // once.
  const QDeadlineTimer plazo(opciones_.EsperaConexionMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(QString::fromStdString(socketPath_));
    if (socket.waitForConnected(static_cast<int>(std::max<int64_t>(plazo.remainingTime(), 0))))
      break;
    if (plazo.hasExpired()) return false;
    // The first copy holds the lock but does not listen yet.
    QThread::msleep(20);
  }
  bool enviado = socket.write(kOrdenMostrar) == kOrdenMostrar.size();
  while (enviado && socket.bytesToWrite() > 0)
    enviado = socket.waitForBytesWritten(
        static_cast<int>(std::max<int64_t>(plazo.remainingTime(), 100)));
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(100);
  // True means the bytes left this socket, not that OnShow has run.
  return enviado;
}

}  // namespace marvolen
