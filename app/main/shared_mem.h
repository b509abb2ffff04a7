#pragma once
// tSharedMem: the program's single-copy guard, one per user.
//
// The first copy of a user holds an open-file-description lock on the file
// "<name>.lock" in the user's runtime folder and listens on a local socket
// "<name>.socket" beside it. A later copy of the same user finds the lock
// taken (AlreadyRunning), sends "show" through the socket
// (ShowOtherInstance) and ends; the first copy runs OnShow when the line
// arrives.
//
// Invariants:
//  - only a lock held by another open file description (a live process: the
//    kernel drops the lock when its last descriptor closes, so a killed copy
//    leaves nothing that blocks) makes AlreadyRunning true; any other failure
//    (no usable runtime folder, a file that cannot be opened, a lock call
//    that fails otherwise) leaves it false and says why in Fallo(), so the
//    program starts and logs it;
//  - the first copy clears a socket file left by a killed copy before it
//    listens; a socket that cannot listen is reported in Fallo() but the lock
//    still guards;
//  - the destructor stops listening first and releases the lock last; the
//    lock file itself stays (deleting it would let two copies lock two
//    different files);
//  - descriptors are close-on-exec, so a program started from this one (the
//    browser of the help) never inherits the lock.
//
// The runtime folder is XDG_RUNTIME_DIR when it names a folder of this user,
// else "marvolen-<uid>" in the temporary folder, made with mode 0700 and
// refused when it is a link, belongs to another user or is open to others.
// Runs on the window thread (the socket's messages arrive through its loop).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace marvolen {

struct TOpcionesGuardia {
  // The name of the lock and the socket.
  std::string Nombre = "Marvolen";
  // The folder of both; empty: the user's runtime folder (above).
  std::string Carpeta;
  // How long a later copy keeps trying to reach the first one's socket (the
  // first may hold the lock but not listen yet).
  int32_t EsperaConexionMs = 3000;
};

// The user's runtime folder, without a final "/"; "" when none is usable
// (fallo then says why).
std::string Carpeta_Ejecucion(std::string& fallo);

class tSharedMem {
 public:
  explicit tSharedMem(const TOpcionesGuardia& opciones = {});
  ~tSharedMem();
  tSharedMem(const tSharedMem&) = delete;
  tSharedMem& operator=(const tSharedMem&) = delete;

  // Another live copy of this user holds the lock.
  bool AlreadyRunning = false;

  // In a later copy: asks the first copy to come forward; true when the
  // request was delivered. Does nothing (false) in the first copy.
  bool ShowOtherInstance();

  // Why the guard does not guard fully ("" when it does): the lock or the
  // socket could not be set up. With a text here and AlreadyRunning false
  // the program runs unguarded or without being brought forward.
  const std::string& Fallo() const noexcept { return fallo_; }
  // The Windows error number of the failure (0 when none).
  int32_t CodigoFallo() const noexcept { return codigoFallo_; }
  // This copy holds the lock.
  bool Guardando() const noexcept { return fd_ >= 0; }
  // This copy listens for "show".
  bool Escuchando() const noexcept;

  const std::string& FicheroBloqueo() const noexcept { return lockPath_; }
  const std::string& FicheroSocket() const noexcept { return socketPath_; }

  // The first copy's answer to "show".
  std::function<void()> OnShow;

 private:
  void Bloquear();
  void Escuchar();
  void Fallar(const std::string& texto, int32_t error);

  TOpcionesGuardia opciones_;
  std::string lockPath_;
  std::string socketPath_;
  std::string fallo_;
  int32_t codigoFallo_ = 0;
  int fd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

// The guard of this process (nullptr before the entry routine made it and
// after it freed it).
extern tSharedMem* Instancia_Unica;

}  // namespace marvolen
