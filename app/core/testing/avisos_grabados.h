#pragma once
// Test support of the program's foundations:
//  - TAvisosGrabados answers every message box in place of the window while
//    it lives, recording what each would have shown; questions (boxes with
//    two buttons) get the scripted answers in order (No once they run out).
//  - TManejadorDePrueba gives the error handler a log in a test folder, a
//    fixed clock and fixed computer and user names while it lives, and puts
//    the handler back as it was (nothing pending) afterwards.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/excepcion.h"

namespace marvolen::test {

class TAvisosGrabados {
 public:
  explicit TAvisosGrabados(std::vector<bool> answers = {});
  ~TAvisosGrabados();
  TAvisosGrabados(const TAvisosGrabados&) = delete;
  TAvisosGrabados& operator=(const TAvisosGrabados&) = delete;

  const std::vector<TAviso>& Avisos() const { return avisos_; }
  int32_t Count() const { return static_cast<int32_t>(avisos_.size()); }
  // The texts shown, in UTF-8.
  std::vector<std::string> Textos() const;
  // Runs for each box as it would open (it may raise or register errors).
  std::function<void(const TAviso&)> OnAviso;

 private:
  std::vector<TAviso> avisos_;
  std::vector<bool> answers_;
  size_t next_ = 0;
  TAvisoHook previous_;
};

// 5 March 2004, 14:07:09.
inline constexpr double kAhoraDePrueba = 38051.58829861111;

class TManejadorDePrueba {
 public:
  // The log lies in folder (which ends in "/"), named after the program
  // "Marvolen".
  explicit TManejadorDePrueba(const std::string& folder);
  ~TManejadorDePrueba();
  TManejadorDePrueba(const TManejadorDePrueba&) = delete;
  TManejadorDePrueba& operator=(const TManejadorDePrueba&) = delete;

  // The log's full name, and its content ("" while missing).
  const std::string& Registro() const { return registro_; }
  std::string Contenido() const;

 private:
  std::string registro_;
  TEntornoRegistro previous_;
  bool grabar_;
  TInterceptar interceptar_;
};

}  // namespace marvolen::test
