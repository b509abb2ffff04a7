/*
 * Turns exceptions into classified error records, shows them in a box and appends them to a log
 * file beside the program. The installed handler passes what the toolkit catches to the shared
 * object, which either shows the error at once or, for errors that were just registered, queues it
 * until the queue is drained. While a box is open a member points to its error; that marker is
 * what keeps a second box from opening, and errors that arrive meanwhile wait in the same queue.
 * Logging follows the box and offers a retry when the write fails.
 */
#include "app/core/excepcion.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/util_sistema.h"
#include "engine/dataset/engine_services.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"
#include "platform/in_out_error.h"
#include "platform/last_error.h"
#include "platform/os_calls.h"
#include "platform/os_error.h"
#include "platform/program_clock.h"
#include "toolkit/data/component.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/exception_handler.h"

namespace marvolen {

// The one object the installed handler works on, so its queue, last error and open-box marker are
// shared by the whole program. Constructing it just stores functions; clock, computer and user
// names are read when a record is written.
tExcepcion Excepcion;

namespace {

// The same number can occur in several tables, so a code means something only together with its
// error kind.
struct TTextoCodigo {
  int32_t codigo;
  const char* texto;
};

// Operating-system codes (Windows error numbers).
constexpr TTextoCodigo kTextosSistema[] = {
    {2, "Fichero no encontrado"},
    {3, "Camino no encontrado"},
    {4, "Demasiados ficheros abiertos"},
    {5, "Acceso denegado"},
    {8, "No hay suficiente memoria"},
    {14, "Se ha agotado la memoria"},
    {19, "Disquete protegido contra escritura"},
    {21, "Dispositivo no preparado"},
    {32, "Fichero usado por otro programa"},
    {33, "Fichero bloqueado por otro programa"},
    {39, "El disco está lleno"},
    {80, "El fichero ya existe"},
    {82, "El fichero no se puede crear"},
    {112, "El disco está lleno"},
    {161, "Camino incorrecto"},
    {183, "El fichero ya existe"},
    {267, "Nombre de directorio incorrecto"},
};

// Codes of the toolkit's other database layer.
constexpr TTextoCodigo kTextosOtraBase[] = {
    {8708, "El registro al que intenta acceder ha sido borrado"},
    {8709, "Registro no encontrado"},
    {8710, "Registro no encontrado"},
    {9217, "Se ha producido un error de lectura"},
    {9218, "Se ha producido un error de escritura"},
    {9219, "No tenemos acceso a un directorio"},
    {9220, "No se ha podido borrar el registro"},
    {9729, "La clave de este registro está duplicada"},
    {10241, "Este registro está siendo modificado por otro usuario"},
};

// Table-engine codes.
constexpr TTextoCodigo kTextosMotor[] = {
    {8708, "El registro al que intenta acceder ha sido borrado"},
    {8710, "Registro no encontrado"},
    {9217, "Se ha producido un error de lectura"},
    {9218, "Se ha producido un error de escritura"},
    {9220, "No se ha podido borrar el registro"},
    {9729, "La clave de este registro está duplicada"},
    {10241, "Este registro está siendo modificado por otro usuario"},
    {10258, "Este registro está siendo modificado por otro usuario"},
    {11013, "No se ha podido abrir la base de datos al estar abierta por otro usuario."},
    {11276, "Se ha perdido la conexión con el servidor."},
    {11280,
     "No se ha podido completar la conexión con el servidor debido a una de estas causas:\r\r"
     "El servidor no está funcionando.\r"
     "El servidor está inactivo.\r"
     "El servidor no acepta nuevas conexiones.\r"
     "Dirección IP o puerto de conexión incorrectos.\r"
     "Nombre de usuario o clave de acceso incorrectos."},
    {11281,
     "El servidor no acepta actualmente nuevas conexiones.\r\r"
     "Consulte con el administrador del sistema."},
    {11282,
     "No se puede conectar con el servidor debido a que se ha alcanzado el número máximo de "
     "conexiones simultáneas permitidas."},
    {11283, "No está permitida la conexión al servidor desde este ordenador."},
    {11287,
     "No se ha podido completar la conexión con el servidor debido a que el nombre de usuario o "
     "la palabra de acceso son incorrectos."},
    {11288,
     "No está autorizado a realizar la acción que ha intentado.\r\r"
     "Póngase en contacto con el administrador del sistema si desea poder realizar dicha acción "
     "en el futuro."},
    {11289,
     "El usuario seleccionado no está autorizado a conectar con el servidor por el puerto de "
     "administración."},
    {11299, "Se ha realizado una petición inválida al servidor."},
};

// The array size is deduced, so entries can be added to a table without keeping a count. A code
// that is not listed gives nullptr, and callers then fall back to the exception's own message.
template <size_t N>
const char* Buscar(const TTextoCodigo (&table)[N], int32_t codigo) {
  for (const TTextoCodigo& entry : table)
    if (entry.codigo == codigo) return entry.texto;
  return nullptr;
}

// Removes a log this attempt created (by name, whatever else fails).
void Quitar(const std::string& path) {
  // If the normal delete fails, the file is unlinked directly under its resolved name. That result
  // is ignored, because the caller is about to raise the error that led here.
  if (!platform::DeleteDiskFile(path))
    platform::OsCalls().unlink(platform::ResolveDiskName(path).c_str());
}

// Appends the record to the log in one write. On a failed or short write
// the file is cut back to its former length (or removed when this attempt
// created it) and EInOutError is raised.
void AnadirAlRegistro(const std::string& path, const std::string& record) {
  // Decides whether a failure removes the file or merely cuts it back: a log that existed before
  // this call must never be deleted.
  bool created = false;
  // The exclusive share mode keeps other openings out between reading the size and writing at that
  // offset, so two records cannot land on the same place.
  platform::DiskHandle handle =
      platform::OpenDiskFile(path, platform::fmOpenReadWrite | platform::fmShareExclusive);
  // A missing file is the one reason to create. Any other failure, such as a log in use, goes on
  // to the error below and leaves the existing file alone.
  if (handle == platform::kInvalidDiskHandle &&
      platform::GetWindowsLastError() == platform::kWinErrorFileNotFound) {
    handle = platform::CreateDiskFile(path);
    // Set even when the creation failed, since a failed create may still have left a file behind.
    created = true;
  }
  if (handle == platform::kInvalidDiskHandle) {
    // The code is read before the clean-up, whose own system calls could replace it.
    const int32_t error = platform::GetWindowsLastError();
    if (created) Quitar(path);  // a create that failed half-way
    throw platform::EInOutError("Cannot open file \"" + path + "\"", error);
  }
  // The old length is both the offset to append at and the length to return to. With a log of 1000
  // bytes and a record of 200 of which 120 get written, the file is cut back to 1000 and the error
  // is disk full.
  const int64_t size = platform::GetDiskFileSize(handle);
  int32_t error = 0;
  if (size < 0) {
    error = platform::GetWindowsLastError();
  } else {
    const auto count = static_cast<int32_t>(record.size());
    const int32_t written = platform::WriteDiskFileAt(handle, size, record.data(), count);
    if (written != count) {
      // A negative count is a failed call with its own code; a short count has none, so it is
      // reported as a full disk. The code is stored before the file is resized.
      error = written < 0 ? platform::GetWindowsLastError() : platform::kWinErrorDiskFull;
      platform::SetDiskFileSize(handle, size);
    }
  }
  // Closed on success and failure alike, and before a file created here is removed.
  platform::CloseDiskFile(handle);
  if (error != 0) {
    if (created) Quitar(path);
    throw platform::EInOutError("Cannot write file \"" + path + "\"", error);
  }
}

}  // namespace

// The kind picks the table: 8709 has a text under kErrorOtraBase but gives nullptr under
// kErrorMotor. The returned pointers are to string literals and need no release.
const char* Texto_Codigo(uint8_t tipo, int32_t codigo) {
  switch (tipo) {
    case kErrorSistema:
      return Buscar(kTextosSistema, codigo);
    case kErrorOtraBase:
      return Buscar(kTextosOtraBase, codigo);
    case kErrorMotor:
      return Buscar(kTextosMotor, codigo);
    default:
      return nullptr;
  }
}

// Rethrowing lets the catch clauses sort the error by type. The specific types come before
// std::exception because the first clause that matches wins. The kind starts as system and changes
// for engine errors alone; a null pointer throws nothing and keeps the user message with no error
// text.
TErrorRegistrado Clasificar_Error(std::exception_ptr error, const std::string& mensajeUsuario) {
  TErrorRegistrado out;
  out.Mensaje_Usuario = mensajeUsuario;
  out.Tipo = kErrorSistema;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ordo::program::EOrdoEngineError& e) {
    out.Tipo = kErrorMotor;
    out.Codigo = e.ErrorCode;
    out.Mensaje_Error = e.what();
  } catch (const platform::EInOutError& e) {
    out.Codigo = e.ErrorCode;
    out.Mensaje_Error = e.what();
  } catch (const std::exception& e) {
    // No operating-system code travels with it: none is made up.
    out.Mensaje_Error = e.what();
  } catch (...) {
    out.Mensaje_Error = tk::DescribeException(error);
  }
  return out;
}

// A known system code yields its text alone: code 5 gives "Acceso denegado", and the user message
// then appears in the log but not in the box. A known engine code such as 9729 puts its text under
// the user message or the default heading. An unknown engine code shows the raw message followed
// by the number.
std::string Texto_Error(const TErrorRegistrado& error) {
  const std::string head =
      (error.Mensaje_Usuario.empty() ? std::string(kCabeceraError) : error.Mensaje_Usuario) +
      "\r\r";
  const char* known = Texto_Codigo(error.Tipo, error.Codigo);
  if (error.Tipo == kErrorSistema) return known ? std::string(known) : head + error.Mensaje_Error;
  if (known) return head + known;
  return head + error.Mensaje_Error + "\r\r" + kCodigoErrorNumero + std::to_string(error.Codigo);
}

// The functions run at each log write, so the time and names are those of that moment. Holding
// them as members of a struct lets another environment be supplied without touching the code that
// formats records.
TEntornoRegistro EntornoRegistroDelSistema() {
  TEntornoRegistro entorno;
  entorno.Ahora = [] { return platform::ProgramNow(); };
  entorno.Ordenador = [] { return Nombre_Ordenador(); };
  entorno.Usuario = [] { return Nombre_Usuario(); };
  entorno.Programa = [] {
    std::vector<char> buffer(4096);
    // readlink does not end the text with a zero, so the string is built from the returned length.
    // If the link cannot be read, the path is put together from the program's folder.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0) return std::string(buffer.data(), static_cast<size_t>(n));
    return Carpeta_Programa() + "/marvolen";
  };
  return entorno;
}

// For "/opt/bin/Prog.bin" the stem is "Prog" and the name before the case rule is
// "Prog_Errores.txt". The dot is searched in the name alone, so dots in folders do not matter, and
// just the last extension goes: "a.b.c" leaves "a.b".
std::string Nombre_Registro(const std::string& programa) {
  const std::string folder(platform::FolderOf(programa));
  std::string name(platform::NameOf(programa));
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  // The case rule applies to the file's name only: the folder must stay as
  // it is on a file system that tells case apart.
  return folder + Capitalizar(Minusculas(name + "_Errores.txt"));
}

// The clock is read once so that date and time belong to the same instant, even around midnight.
// The log gets the exception's own message, not the friendly text shown in the box, and the code
// line is left out when the code is 0.
std::string Registro_Error(const TErrorRegistrado& error, const TEntornoRegistro& entorno) {
  const double now = entorno.Ahora();
  std::string record = "***** " + tk::DateToText(now) + " " + tk::TimeToText(now) +
                       "   Pc: " + entorno.Ordenador() + ", Usuario: " + entorno.Usuario() + "\r\n";
  if (!error.Mensaje_Usuario.empty())
    record += "Mensaje de usuario: " + error.Mensaje_Usuario + "\r" + "\r\n";
  record += error.Mensaje_Error + "\r\n";
  if (error.Codigo != 0) record += "Código de Error: " + std::to_string(error.Codigo) + "\r\n";
  return record;
}

tExcepcion::tExcepcion() : entorno_(EntornoRegistroDelSistema()) {}

// The test for an empty function comes first because calling an empty std::function throws. True
// means the interceptor has dealt with the error: it is not recorded as the last one, queued,
// shown or logged.
bool tExcepcion::Interceptado(std::exception_ptr error) const {
  return Interceptar && Interceptar(error);
}

// An error equal to the one in the box or to one already waiting is dropped, so a fault that keeps
// repeating while a box is open does not build up a row of identical boxes.
void tExcepcion::Encolar(TErrorRegistrado error) {
  if (mostrando_ && *mostrando_ == error) return;
  if (std::find(pendientes_.begin(), pendientes_.end(), error) != pendientes_.end()) return;
  pendientes_.push_back(std::move(error));
}

// Shows nothing: the error stays queued until Mostrar_Error is called. It is not marked Inmediato,
// so MostrarInmediatos passes over it.
void tExcepcion::Registrar_Error(std::exception_ptr error, const std::string& mensajeUsuario) {
  if (Interceptado(error)) return;
  ultimo_ = Clasificar_Error(error, mensajeUsuario);
  Encolar(ultimo_);
}

// Shows the error before returning, unless a box is already open. In that case the call returns at
// once and the outer call that owns the box shows this error later.
void tExcepcion::Tratar_Error(std::exception_ptr error, const std::string& mensajeUsuario) {
  if (Interceptado(error)) return;
  ultimo_ = Clasificar_Error(error, mensajeUsuario);
  if (mostrando_) {
    // A box of the handler is open: this error waits for it to close.
    TErrorRegistrado waiting = ultimo_;
    // The mark tells the outer Tratar_Error to show this one as soon as its box closes, without
    // also releasing errors that were merely registered.
    waiting.Inmediato = true;
    Encolar(std::move(waiting));
    return;
  }
  // A copy is needed because mostrando_ points to it during the box, and an error arriving
  // meanwhile overwrites ultimo_.
  const TErrorRegistrado own = ultimo_;
  Mostrar(own);
  MostrarInmediatos();
}

// With A registered and B and C marked immediate, B and C are shown and A stays queued. The entry
// is copied and erased before its box opens, and the search starts afresh each time, because
// errors arriving during the box change the queue and would invalidate the iterator.
void tExcepcion::MostrarInmediatos() {
  for (;;) {
    const auto next = std::find_if(pendientes_.begin(), pendientes_.end(),
                                   [](const TErrorRegistrado& e) { return e.Inmediato; });
    if (next == pendientes_.end()) return;
    const TErrorRegistrado error = *next;
    pendientes_.erase(next);
    Mostrar(error);
  }
}

// False while a box is open even if errors wait, since whoever opened that box will deal with them
// or leave them for later.
bool tExcepcion::Hay_Error() const {
  return !mostrando_ && !pendientes_.empty();
}

// Describes the error that Mostrar_Error would show next, which need not be the last one that
// occurred.
uint8_t tExcepcion::Tipo() const {
  return pendientes_.empty() ? kErrorNinguno : pendientes_.front().Tipo;
}

// Drains the queue in order of arrival. Each error leaves the queue before its box opens, and
// those added during a box are picked up by the same loop, whether marked immediate or not.
void tExcepcion::Mostrar_Error() {
  if (mostrando_) return;  // the open box's turn comes first
  while (!pendientes_.empty()) {
    const TErrorRegistrado error = pendientes_.front();
    pendientes_.pop_front();
    Mostrar(error);
  }
}

// Ignored while a box is open, so that errors waiting for it to close are not lost.
void tExcepcion::Borrar_Error() {
  if (!mostrando_) pendientes_.clear();
}

// Callers make sure no box is open and pass a local copy that outlives the call, since mostrando_
// holds its address.
void tExcepcion::Mostrar(const TErrorRegistrado& error) {
  // The destructor clears the marker on every way out. A marker left set would make later errors
  // queue up without ever being shown.
  struct TMostrando {
    const TErrorRegistrado*& slot;
    ~TMostrando() { slot = nullptr; }
  } mostrando{mostrando_};
  mostrando_ = &error;
  try {
    Mensaje(QStringLiteral("Error"), QString::fromStdString(Texto_Error(error)), kAvisoError);
  } catch (...) {
    // A box that cannot be shown does not keep the error from the log.
  }
  // The marker is still set here, so an error raised while the log is written or the retry
  // question is open is queued instead of opening another box.
  if (Grabar) Grabar_Error(error);
}

// No exception leaves this method. Each attempt builds path and record anew, and the user is asked
// between attempts but not after the last one: with a limit of 3 there would be at most two
// questions. Declining, or a question that cannot be shown, ends the retries.
void tExcepcion::Grabar_Error(const TErrorRegistrado& error) {
  for (int32_t attempt = 0;;) {
    try {
      const std::string path = Nombre_Registro(entorno_.Programa());
      AnadirAlRegistro(path, Registro_Error(error, entorno_));
      return;
    } catch (...) {
      ++attempt;
    }
    if (attempt >= kIntentosGrabar) return;
    try {
      if (!Confirmar(QString::fromUtf8(kTituloGrabarError), QString::fromUtf8(kPreguntaGrabarError),
                     false, kAvisoConfirmacion, kBotonesSiNo))
        return;
    } catch (...) {
      return;
    }
  }
}

// The toolkit passes the error first and the sender second, so the lambda swaps them. An empty
// interceptar means that nothing is intercepted.
void Instalar_Manejador(bool grabar, TInterceptar interceptar) {
  tk::SetExceptionHandler(
      [](std::exception_ptr error, tk::TObject* sender) { Capturar_Excepcion(sender, error); });
  Excepcion.Grabar = grabar;
  Excepcion.Interceptar = std::move(interceptar);
}

// EAbort ends an operation silently, so it is neither shown nor logged. Everything else is caught
// merely to finish the type test and is handled after the try block, with no user message.
void Capturar_Excepcion(tk::TObject*, std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const tk::EAbort&) {
    return;
  } catch (...) {
  }
  Excepcion.Tratar_Error(error, {});
}

}  // namespace marvolen
