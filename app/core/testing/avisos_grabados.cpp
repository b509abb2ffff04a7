/*
 * Replaces the message boxes and the error handler's surroundings for the length of a test. Both
 * classes save the global state they change when constructed and restore it when destroyed, so
 * overlapping objects of one class must end in reverse order of creation.
 */
#include "app/core/testing/avisos_grabados.h"

#include "platform/testing/temp_folder.h"

namespace marvolen::test {

TAvisosGrabados::TAvisosGrabados(std::vector<bool> answers) : answers_(std::move(answers)) {
  // The hook holds this object's address, so the object must stay in place until its destructor
  // removes the hook.
  previous_ = SetAvisoHook([this](const TAviso& aviso) {
    avisos_.push_back(aviso);
    if (OnAviso) OnAviso(aviso);
    if (aviso.Buttons == kBotonAceptar) return true;  // a message: nothing to answer
    // With answers {true}, the first question gets Yes and later ones No; plain messages use up no
    // answer.
    return next_ < answers_.size() ? answers_[next_++] : false;
  });
}

TAvisosGrabados::~TAvisosGrabados() {
  SetAvisoHook(std::move(previous_));
}

std::vector<std::string> TAvisosGrabados::Textos() const {
  std::vector<std::string> out;
  for (const TAviso& aviso : avisos_) out.push_back(aviso.Texto.toStdString());
  return out;
}

TManejadorDePrueba::TManejadorDePrueba(const std::string& folder)
    : registro_(folder + "Marvolen_errores.txt"),
      previous_(Excepcion.Entorno()),
      grabar_(Excepcion.Grabar),
      interceptar_(Excepcion.Interceptar) {
  TEntornoRegistro entorno;
  entorno.Ahora = [] { return kAhoraDePrueba; };
  entorno.Ordenador = [] { return std::string("aula-informatica-07.instituto.example"); };
  entorno.Usuario = [] { return std::string("profesora"); };
  // The folder is captured by value because the lambda outlives the constructor's argument.
  entorno.Programa = [folder] { return folder + "Marvolen"; };
  Excepcion.SetEntorno(std::move(entorno));
  Excepcion.Grabar = true;
  Excepcion.Interceptar = nullptr;
  Excepcion.Borrar_Error();
}

TManejadorDePrueba::~TManejadorDePrueba() {
  Excepcion.Borrar_Error();
  Excepcion.SetEntorno(std::move(previous_));
  Excepcion.Grabar = grabar_;
  Excepcion.Interceptar = std::move(interceptar_);
}

std::string TManejadorDePrueba::Contenido() const {
  return platform::test::ReadFileText(registro_);
}

}  // namespace marvolen::test
