#pragma once
// Excepciones: the program's error handler and its log.
//
// Every exception no window catches ends in Capturar_Excepcion (installed as
// the window toolkit's exception hook by Instalar_Manejador). The handler
// sorts it into one of three kinds, shows a Spanish text for the codes it
// knows (otherwise the exception's own message) in the program's message box
// captioned "Error", and appends a record to the log beside the program.
//
// Kinds and codes:
//  1 operating system or other: the code of an in/out error
//    (platform::EInOutError, the Windows error number), 0 for any other
//    exception (never a stale last error of the thread);
//  2 the toolkit's other database layer (no such exception exists here; its
//    table is reachable only through Texto_Error);
//  3 the table engine (EOrdoEngineError): its engine code.
//
// Shown and pending errors:
//  - Tratar_Error shows and logs its own error at once; errors already
//    pending stay pending.
//  - Registrar_Error keeps an error pending (queued behind earlier ones,
//    none overwritten) until an edit dialog's paint asks Hay_Error and calls
//    Mostrar_Error, which shows and logs each pending error once.
//  - While one of the handler's boxes is open (or its log is being written),
//    errors that arrive wait: Hay_Error is false and Mostrar_Error does
//    nothing; an error equal to the one on screen or to one already waiting
//    is not queued again. Errors handed to Tratar_Error while a box is open
//    are shown once that box has closed.
//
// The log, "<program>_errores.txt" beside the executable (the name lower
// case but its first letter; the folder as it is), is UTF-8 without a byte
// order mark with CR LF line ends. Each attempt appends the whole record in
// one write; a failed or short write cuts the file back to its former length
// (a log created by that attempt is removed again), so the earlier log is
// never lost nor left with half a record. Up to three attempts, with the
// question "No podemos grabar el mensaje de error.?¿Desea volver a
// intentarlo?" between them; logging never raises.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>

namespace tk {
class TObject;
}

namespace marvolen {

inline constexpr uint8_t kErrorNinguno = 0;
inline constexpr uint8_t kErrorSistema = 1;
inline constexpr uint8_t kErrorOtraBase = 2;
inline constexpr uint8_t kErrorMotor = 3;

inline constexpr const char* kCabeceraError = "Se ha producido el siguiente error:";
inline constexpr const char* kCodigoErrorNumero = " con el código de error número ";
inline constexpr const char* kTituloGrabarError = "Grabar mensaje de error";
inline constexpr const char* kPreguntaGrabarError =
    "No podemos grabar el mensaje de error.?¿Desea volver a intentarlo?";
inline constexpr int32_t kIntentosGrabar = 3;

// One classified error.
struct TErrorRegistrado {
  uint8_t Tipo = kErrorNinguno;
  int32_t Codigo = 0;
  std::string Mensaje_Usuario;
  std::string Mensaje_Error;
  // Shown as soon as the open box closes (it came through Tratar_Error).
  bool Inmediato = false;

  bool operator==(const TErrorRegistrado& other) const {
    return Tipo == other.Tipo && Codigo == other.Codigo &&
           Mensaje_Usuario == other.Mensaje_Usuario && Mensaje_Error == other.Mensaje_Error;
  }
};

// The table text of a code of a kind, nullptr when the kind's table has none.
const char* Texto_Codigo(uint8_t tipo, int32_t codigo);
// The kind, code and message of an exception.
TErrorRegistrado Clasificar_Error(std::exception_ptr error, const std::string& mensajeUsuario);
// The text the box shows for an error (CR as line break).
std::string Texto_Error(const TErrorRegistrado& error);

// What the log's records are made of: the clock (a date-time), the
// computer's and the user's names, and the program's full file name, which
// gives the log its name and folder. Tests replace them.
struct TEntornoRegistro {
  std::function<double()> Ahora;
  std::function<std::string()> Ordenador;
  std::function<std::string()> Usuario;
  std::function<std::string()> Programa;
};
TEntornoRegistro EntornoRegistroDelSistema();

// The log record of an error at a moment, byte for byte.
std::string Registro_Error(const TErrorRegistrado& error, const TEntornoRegistro& entorno);
// The log's full name for the program's full file name.
std::string Nombre_Registro(const std::string& programa);

using TInterceptar = std::function<bool(std::exception_ptr error)>;

class tExcepcion {
 public:
  tExcepcion();

  // Append a record to the log after showing an error.
  bool Grabar = true;
  // When set and it answers true, the exception is left alone.
  TInterceptar Interceptar;

  void Tratar_Error(std::exception_ptr error, const std::string& mensajeUsuario);
  void Registrar_Error(std::exception_ptr error, const std::string& mensajeUsuario);
  bool Hay_Error() const;
  void Mostrar_Error();
  void Borrar_Error();
  // Appends the error's record to the log (three attempts, two questions).
  void Grabar_Error(const TErrorRegistrado& error);

  // The kind of the first pending error (0: none), and the last error
  // classified (its fields stay after it was shown).
  uint8_t Tipo() const;
  const TErrorRegistrado& Ultimo_Error() const { return ultimo_; }

  const TEntornoRegistro& Entorno() const { return entorno_; }
  void SetEntorno(TEntornoRegistro entorno) { entorno_ = std::move(entorno); }

 private:
  bool Interceptado(std::exception_ptr error) const;
  void Encolar(TErrorRegistrado error);
  // Shows and logs one error; errors arriving meanwhile wait.
  void Mostrar(const TErrorRegistrado& error);
  void MostrarInmediatos();

  std::deque<TErrorRegistrado> pendientes_;
  const TErrorRegistrado* mostrando_ = nullptr;
  TErrorRegistrado ultimo_;
  TEntornoRegistro entorno_;
};

// The program's one error handler.
extern tExcepcion Excepcion;

// Makes Capturar_Excepcion the toolkit's application-wide exception hook and
// sets Grabar and Interceptar of Excepcion.
void Instalar_Manejador(bool grabar, TInterceptar interceptar);
// The hook: Tratar_Error with no user text (the silent EAbort excepted).
void Capturar_Excepcion(tk::TObject* sender, std::exception_ptr error);

}  // namespace marvolen
