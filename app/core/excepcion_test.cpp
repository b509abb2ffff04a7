// The error handler without windows: classification and texts, the log
// records byte for byte, the pending queue, and a log that cannot be
// written, with failures injected at the operating-system call seam.
#include "app/core/excepcion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/testing/avisos_grabados.h"
#include "engine/dataset/engine_services.h"
#include "platform/file_io.h"
#include "platform/format_settings.h"
#include "platform/in_out_error.h"
#include "platform/last_error.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/stream.h"

namespace marvolen {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using platform::test::WriteFileText;
using test::TAvisosGrabados;
using test::TManejadorDePrueba;

// Copies the exception by its static type E, so a handler that catches by type sees the concrete
// class. Passing a reference to a base class here would slice off what the derived class adds,
// such as the code.
template <class E>
std::exception_ptr Error(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The engine exception is built from the code alone, so its message is whatever that constructor
// produces.
std::exception_ptr Motor(uint16_t code) {
  return Error(ordo::program::EOrdoEngineError(code));
}

// Takes the expected message from the same constructor as Motor, so the expectations hold whatever
// wording the engine gives a code.
std::string MensajeMotor(uint16_t code) {
  return ordo::program::EOrdoEngineError(code).what();
}

// The opening of a box whose error has no user text; a user text takes the place of this sentence.
// The two CRs make an empty line before the message.
const std::string kCabecera = "Se ha producido el siguiente error:\r\r";

TEST(Excepcion, ClassifiesByKindAndTakesOnlyCodesThatTravelWithTheException) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    uint8_t tipo;
    int32_t codigo;
  };
  // Only the first three cases carry a code. The thrown int 42 shows that a value outside the
  // exception classes still gets a kind, and that the value itself is not taken for a code: Codigo
  // stays 0.
  const Case cases[] = {
      {"engine", Motor(10258), kErrorMotor, 10258},
      {"in/out", Error(platform::EInOutError("no", 5)), kErrorSistema, 5},
      {"stream", Error(tk::EFOpenError("Cannot open file \"x\"", 32)), kErrorSistema, 32},
      {"conversion", Error(platform::EConvertError("'x' is not a valid date")), kErrorSistema, 0},
      {"dataset", Error(tk::EDatabaseError("Field 'TEMA' is required")), kErrorSistema, 0},
      {"foreign", std::make_exception_ptr(42), kErrorSistema, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A stale error of the thread never becomes the code.
    platform::SetOSLastError(ENOENT);
    const TErrorRegistrado error = Clasificar_Error(c.error, "usuario");
    EXPECT_EQ(error.Tipo, c.tipo);
    EXPECT_EQ(error.Codigo, c.codigo);
    EXPECT_EQ(error.Mensaje_Usuario, "usuario");
    // The message is compared with the toolkit's own description, which also has to cope with the
    // int, an exception that has no what().
    EXPECT_EQ(error.Mensaje_Error, tk::DescribeException(c.error));
  }
}

TEST(Excepcion, TextsComeFromTheKindsTablesOrTheMessageWithItsCode) {
  struct Case {
    TErrorRegistrado error;
    std::string text;
  };
  // The same code can read differently by kind: 9219 has a text in the other database's table, but
  // as an engine error it falls back to the message followed by the code. System errors never get
  // that suffix (206 shows just the message), and a system code found in the table shows its text
  // alone, without the heading or even the user text, as code 5 does.
  const std::vector<Case> cases = {
      {{kErrorMotor, 10258, "", "m"},
       kCabecera + "Este registro está siendo modificado por otro usuario"},
      {{kErrorMotor, 9219, "", "Ordo Engine Error # 9219 x"},
       kCabecera + "Ordo Engine Error # 9219 x\r\r con el código de error número 9219"},
      {{kErrorOtraBase, 9219, "", "m"}, kCabecera + "No tenemos acceso a un directorio"},
      {{kErrorOtraBase, 8709, "", "m"}, kCabecera + "Registro no encontrado"},
      {{kErrorMotor, 8709, "", "m"}, kCabecera + "m\r\r con el código de error número 8709"},
      {{kErrorOtraBase, 10258, "", "m"}, kCabecera + "m\r\r con el código de error número 10258"},
      {{kErrorSistema, 5, "Error al AÑADIR registro.", "m"}, "Acceso denegado"},
      {{kErrorSistema, 112, "", "m"}, "El disco está lleno"},
      {{kErrorSistema, 0, "", "'x' is not a valid date"}, kCabecera + "'x' is not a valid date"},
      {{kErrorSistema, 206, "", "nombre"}, kCabecera + "nombre"},
      {{kErrorMotor, 11281, "Error al reparar el fichero \"Temas\"", "m"},
       "Error al reparar el fichero \"Temas\"\r\rEl servidor no acepta actualmente nuevas "
       "conexiones.\r\rConsulte con el administrador del sistema."},
      {{kErrorMotor, 11280, "", "m"},
       kCabecera +
           "No se ha podido completar la conexión con el servidor debido a una de estas "
           "causas:\r\rEl servidor no está funcionando.\rEl servidor está inactivo.\rEl servidor "
           "no acepta nuevas conexiones.\rDirección IP o puerto de conexión incorrectos.\rNombre "
           "de usuario o clave de acceso incorrectos."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.Codigo);
    EXPECT_EQ(Texto_Error(c.error), c.text);
  }
}

TEST(Excepcion, EveryCodeOfTheThreeTablesHasItsText) {
  struct Case {
    uint8_t tipo;
    std::vector<int32_t> codes;
  };
  // These lists must match the tables exactly. Kinds 2 and 3 overlap but differ: 8709 and 9219
  // belong only to the other database, while 10258 and the codes from 11013 up belong only to the
  // engine.
  const Case known[] = {
      {kErrorSistema, {2, 3, 4, 5, 8, 14, 19, 21, 32, 33, 39, 80, 82, 112, 161, 183, 267}},
      {kErrorOtraBase, {8708, 8709, 8710, 9217, 9218, 9219, 9220, 9729, 10241}},
      {kErrorMotor,
       {8708, 8710, 9217, 9218, 9220, 9729, 10241, 10258, 11013, 11276, 11280, 11281, 11282, 11283,
        11287, 11288, 11289, 11299}},
  };
  for (const Case& c : known) {
    // The scan counts each code from 0 to 11999 that has a text, and the loop after it looks up
    // each listed code. Together they catch both a missing entry and an extra one: a system table
    // with 18 texts fails against the 17 listed. A new code of 12000 or more would need a higher
    // limit.
    int32_t count = 0;
    for (int32_t code = 0; code < 12000; ++code)
      if (Texto_Codigo(c.tipo, code)) ++count;
    EXPECT_EQ(count, static_cast<int32_t>(c.codes.size()));
    for (int32_t code : c.codes) EXPECT_NE(Texto_Codigo(c.tipo, code), nullptr) << code;
  }
  // Two different codes may share one text, so a text does not identify its code.
  EXPECT_STREQ(Texto_Codigo(kErrorSistema, 39), Texto_Codigo(kErrorSistema, 112));
  EXPECT_STREQ(Texto_Codigo(kErrorSistema, 80), "El fichero ya existe");
  EXPECT_STREQ(Texto_Codigo(kErrorMotor, 11013),
               "No se ha podido abrir la base de datos al estar abierta por otro usuario.");
  // Code 2 is known to the system table, so the nullptr here comes from the kind, which has no
  // table.
  EXPECT_EQ(Texto_Codigo(kErrorNinguno, 2), nullptr);
}

TEST(Excepcion, TheLogIsNamedAfterTheProgramBesideIt) {
  struct Case {
    const char* program;
    const char* log;
  } cases[] = {
      {"/opt/Marvolen/marvolen", "/opt/Marvolen/Marvolen_errores.txt"},
      {"/opt/Marvolen/MARVOLEN.EXE", "/opt/Marvolen/Marvolen_errores.txt"},
      {"/home/Ana/Ñu/ÉXITO.bin", "/home/Ana/Ñu/Éxito_errores.txt"},
      {"/x.y/programa", "/x.y/Programa_errores.txt"},
  };
  // The extension is cut from the file name only: the dot in the folder "/x.y" must survive. Case
  // changes apply to whole UTF-8 letters, so "ÉXITO.bin" becomes "Éxito", and the folder's own
  // capitals are left as they are.
  for (const Case& c : cases) EXPECT_EQ(Nombre_Registro(c.program), c.log);
}

class ManejadorTest : public ::testing::Test {
 protected:
  // Must stay declared before manejador_, whose initializer uses its path; members are built in
  // declaration order and destroyed in reverse, so the folder also outlives the handler's fixture.
  TTempFolder folder_;
  TManejadorDePrueba manejador_{folder_.Path()};
};

// 5 March 2004 14:07, the computer's name kept whole.
const std::string kLinea =
    "***** 05/03/2004 14:07   Pc: aula-informatica-07.instituto.example, Usuario: profesora\r\n";

TEST_F(ManejadorTest, GoldenRecordsForEachKind) {
  struct Case {
    std::exception_ptr error;
    std::string user;
    std::string record;
  };
  // The user line ends in CR CR LF, and a lone CR inside the user text is kept as it is. The code
  // line is left out when the code is 0, as for the conversion error. The log holds the
  // exception's own message, not the Spanish text shown in the box.
  const std::vector<Case> cases = {
      {Motor(10258), "Error al intentar EDITAR registro.",
       kLinea + "Mensaje de usuario: Error al intentar EDITAR registro.\r\r\n" +
           MensajeMotor(10258) + "\r\nCódigo de Error: 10258\r\n"},
      {Error(platform::EInOutError("I/O error 5", 5)), "",
       kLinea + "I/O error 5\r\nCódigo de Error: 5\r\n"},
      {Error(platform::EConvertError("'31/02/2004' is not a valid date")), "Línea\runo",
       kLinea + "Mensaje de usuario: Línea\runo\r\r\n'31/02/2004' is not a valid date\r\n"},
  };
  TAvisosGrabados avisos;
  std::string expected;
  for (const Case& c : cases) {
    Excepcion.Tratar_Error(c.error, c.user);
    // Each record is appended to the same log, so the expected content grows with each case
    // instead of being replaced.
    expected += c.record;
    EXPECT_EQ(manejador_.Contenido(), expected);
  }
  // One box per error: a question about the log would raise this count, so it also shows that each
  // write succeeded at once.
  EXPECT_EQ(avisos.Count(), 3);
  EXPECT_EQ(avisos.Avisos()[1].Texto, QStringLiteral("Acceso denegado"));
  // Nothing is written when Grabar is off.
  Excepcion.Grabar = false;
  // The box still appears, taking the count from 3 to 4, while the log stays as it was.
  Excepcion.Tratar_Error(Motor(9729), "");
  EXPECT_EQ(avisos.Count(), 4);
  EXPECT_EQ(manejador_.Contenido(), expected);
}

TEST_F(ManejadorTest, BoxesAreCaptionedErrorOfTheErrorKind) {
  TAvisosGrabados avisos;
  Excepcion.Tratar_Error(Motor(9219), "");
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
  // 9219 has no text in the engine's table, so the box must carry the message and the code.
  EXPECT_EQ(avisos.Avisos()[0].Texto.toStdString(),
            kCabecera + MensajeMotor(9219) + "\r\r con el código de error número 9219");
}

TEST_F(ManejadorTest, PendingErrorsQueueAndAreShownOnce) {
  TAvisosGrabados avisos;
  Excepcion.Registrar_Error(Motor(10258), "Error al intentar EDITAR registro.");
  Excepcion.Registrar_Error(Motor(10258), "Error al intentar EDITAR registro.");  // the same
  // Differs from the first in code and user text, so it is queued behind it; the queue now holds
  // two errors, not three.
  Excepcion.Registrar_Error(Motor(8708), "Error al intentar ELIMINAR registro.");
  EXPECT_TRUE(Excepcion.Hay_Error());
  EXPECT_EQ(Excepcion.Tipo(), kErrorMotor);
  // An error shown at once leaves the pending ones alone.
  Excepcion.Tratar_Error(Error(std::runtime_error("otro")), "Error al AÑADIR registro.");
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_TRUE(Excepcion.Hay_Error());
  // A single call empties the queue, showing the two errors one after the other in the order they
  // were registered.
  Excepcion.Mostrar_Error();
  Excepcion.Borrar_Error();
  EXPECT_FALSE(Excepcion.Hay_Error());
  EXPECT_EQ(Excepcion.Tipo(), kErrorNinguno);
  // "otro" comes first although it arrived last, because Tratar_Error does not wait for the
  // pending errors.
  EXPECT_EQ(avisos.Textos(),
            (std::vector<std::string>{
                "Error al AÑADIR registro.\r\rotro",
                "Error al intentar EDITAR registro.\r\rEste registro está siendo modificado por "
                "otro usuario",
                "Error al intentar ELIMINAR registro.\r\rEl registro al que intenta acceder ha "
                "sido borrado"}));
  const std::string log = manejador_.Contenido();
  // Each record starts with five asterisks, so three records give 15. This works only while no
  // message contains an asterisk.
  EXPECT_EQ(std::count(log.begin(), log.end(), '*'), 3 * 5);
  // A later paint finds nothing.
  Excepcion.Mostrar_Error();
  EXPECT_EQ(avisos.Count(), 3);
  // The last error classified, not the last one shown: the ELIMINAR error was shown later but
  // classified earlier.
  EXPECT_EQ(Excepcion.Ultimo_Error().Mensaje_Error, "otro");
}

// While its box is open the handler shows nothing else: a repaint that asks
// for pending errors finds none, the same error arriving again is dropped,
// and another one waits until the box has closed.
TEST_F(ManejadorTest, ErrorsArrivingWhileABoxIsOpenWait) {
  TAvisosGrabados avisos;
  avisos.OnAviso = [&](const TAviso&) {
    // Count already includes the box being shown, so this runs for the first box only. Without the
    // condition the box for "segundo" would hand in 10258 again, that box would hand in "segundo"
    // again, and the boxes would never end.
    if (avisos.Count() == 1) {
      EXPECT_FALSE(Excepcion.Hay_Error());
      Excepcion.Mostrar_Error();                 // a dialog repainting under the box
      Excepcion.Tratar_Error(Motor(10258), "");  // the same again
      Excepcion.Tratar_Error(Error(std::runtime_error("segundo")), "");  // another
      Excepcion.Tratar_Error(Error(std::runtime_error("segundo")), "");  // that one again
      // Still false although "segundo" is now waiting as well as "pendiente": an open box hides
      // the whole queue.
      EXPECT_FALSE(Excepcion.Hay_Error());
    }
  };
  Excepcion.Registrar_Error(Motor(9729), "pendiente");
  Excepcion.Tratar_Error(Motor(10258), "");
  // "segundo" overtakes "pendiente", which was registered first, because errors from Tratar_Error
  // are shown as soon as the box closes, while registered ones wait for Mostrar_Error.
  EXPECT_EQ(
      avisos.Textos(),
      (std::vector<std::string>{kCabecera + "Este registro está siendo modificado por otro usuario",
                                kCabecera + "segundo"}));
  // The error registered before is still pending for the next paint.
  EXPECT_TRUE(Excepcion.Hay_Error());
  Excepcion.Mostrar_Error();
  EXPECT_EQ(avisos.Count(), 3);
  const std::string log = manejador_.Contenido();
  EXPECT_EQ(std::count(log.begin(), log.end(), '*'), 3 * 5);
}

TEST_F(ManejadorTest, InterceptedAndSilentExceptionsAreLeftAlone) {
  TAvisosGrabados avisos;
  // The interceptor gets only an exception_ptr, so it must rethrow it to learn the type.
  // runtime_error is not a logic_error, which is why "llega" gets through at the end.
  Excepcion.Interceptar = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::logic_error&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  Excepcion.Tratar_Error(Error(std::logic_error("interceptada")), "");
  // Interception applies to registering too, otherwise the error would surface at the next paint.
  Excepcion.Registrar_Error(Error(std::logic_error("interceptada")), "");
  Capturar_Excepcion(nullptr, Error(tk::EAbort()));
  EXPECT_EQ(avisos.Count(), 0);
  EXPECT_FALSE(Excepcion.Hay_Error());
  Capturar_Excepcion(nullptr, Error(std::runtime_error("llega")));
  EXPECT_EQ(avisos.Textos(), std::vector<std::string>{kCabecera + "llega"});
}

TEST_F(ManejadorTest, InstalledHandlerReceivesTheToolkitsExceptions) {
  TAvisosGrabados avisos;
  const bool grabar = Excepcion.Grabar;
  // Setting a handler returns the former one, which is kept and put back below because the hook is
  // shared by the whole process. Grabar is saved for the same reason: Instalar_Manejador
  // overwrites it.
  const tk::TExceptionHandler previous = tk::SetExceptionHandler(nullptr);
  Instalar_Manejador(false, nullptr);
  tk::HandleException(Motor(10258), nullptr);
  tk::SetExceptionHandler(previous);
  EXPECT_EQ(avisos.Count(), 1);
  EXPECT_EQ(manejador_.Contenido(), "");  // Grabar false
  Excepcion.Grabar = grabar;
}

TEST_F(ManejadorTest, AMissingLogIsCreatedAndAnExistingOneGrows) {
  TAvisosGrabados avisos;
  EXPECT_FALSE(platform::DiskFileExists(manejador_.Registro()));
  Excepcion.Tratar_Error(Motor(10258), "");
  const std::string first = manejador_.Contenido();
  // Searching backwards from position 0 can match only at the start, so this tests that the log
  // begins with kLinea, with nothing such as a byte order mark before it.
  EXPECT_EQ(first.rfind(kLinea, 0), 0u);
  Excepcion.Tratar_Error(Motor(10258), "");
  // The same error is logged again because the first is no longer on screen or waiting. Both
  // records are identical since the test's clock stands still.
  EXPECT_EQ(manejador_.Contenido(), first + first);
}

// A log that cannot be written: at most three attempts with two questions
// between them, the earlier log byte for byte as it was, and no exception.
TEST_F(ManejadorTest, AFailingLogIsAskedAboutTwiceAndKeepsItsEarlierRecords) {
  // Ends without a line break, so a cut at the wrong length or an added line end would show.
  const std::string earlier = "***** registro anterior\r\nsin fin de línea";
  // Needed for its length, so it must be built from the same error, user text and surroundings as
  // the one handled below.
  const std::string record =
      Registro_Error(Clasificar_Error(Motor(10258), ""), Excepcion.Entorno());
  struct Case {
    std::string what;
    std::vector<platform::test::TOsFault> faults;
  };
  std::vector<Case> cases;
  // One case for each length from 0 to one byte short of the record: the first write stores only
  // that many bytes and later ones fail with ENOSPC. The cut thus falls at every byte, even inside
  // a UTF-8 letter.
  for (int64_t length = 0; length < static_cast<int64_t>(record.size()); ++length)
    cases.push_back({"short write of " + std::to_string(length),
                     {{TOsCall::Pwrite, 0, 0, 1, length}, {TOsCall::Pwrite, ENOSPC, 1, -1}}});
  cases.push_back({"disk full", {{TOsCall::Pwrite, ENOSPC, 0, -1}}});
  cases.push_back({"cannot open", {{TOsCall::Open, EACCES, 0, -1}}});
  cases.push_back({"cannot size", {{TOsCall::Fstat, EIO, 0, -1}}});
  for (bool existing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (existing ? " on an existing log" : " on a new log"));
      // Each case sets the log up afresh. The result of unlink is ignored because the file is
      // normally absent already.
      if (existing)
        WriteFileText(manejador_.Registro(), earlier);
      else
        unlink(manejador_.Registro().c_str());
      // One answer more than the two questions need, so a wrongly asked third one would be
      // answered and then show up in the count.
      TAvisosGrabados avisos({true, true, true});
      int32_t opens = 0;
      {
        // The faults last only for this block: the checks below read the log and would themselves
        // fail while Open is made to fail. The call count must therefore be copied out before the
        // block ends.
        TScopedOsFaults faults;
        for (const auto& fault : c.faults) faults.Add(fault);
        EXPECT_NO_THROW(Excepcion.Tratar_Error(Motor(10258), ""));
        opens = faults.Calls(TOsCall::Open);
      }
      // The error box, then two questions.
      ASSERT_EQ(avisos.Count(), 3);
      for (int32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(avisos.Avisos()[i].Caption, QStringLiteral("Grabar mensaje de error"));
        EXPECT_EQ(avisos.Avisos()[i].Texto,
                  QStringLiteral("No podemos grabar el mensaje de error.?¿Desea volver a "
                                 "intentarlo?"));
        EXPECT_FALSE(avisos.Avisos()[i].DefaultNo);
      }
      EXPECT_GE(opens, 3);  // three attempts
      if (existing)
        EXPECT_EQ(manejador_.Contenido(), earlier);
      else
        EXPECT_FALSE(platform::DiskFileExists(manejador_.Registro()));
    }
  }
}

TEST_F(ManejadorTest, AnsweringNoGivesUpAfterOneAttemptAndYesTriesAgain) {
  struct Case {
    std::vector<bool> answers;
    int32_t failures;  // of the first writes
    int32_t questions;
    bool written;
  };
  // With three failures and two yes answers, attempts 1, 2 and 3 all fail, and no question follows
  // the last, so nothing is written. With two failures the third attempt succeeds.
  const Case cases[] = {
      {{false}, 1, 1, false},     {{true}, 1, 1, true},        {{true, false}, 2, 2, false},
      {{true, true}, 2, 2, true}, {{true, true}, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures * 10 + static_cast<int>(c.answers.size()));
    // Starting without a log lets an empty content stand for "not written" in the last check.
    unlink(manejador_.Registro().c_str());
    TAvisosGrabados avisos(c.answers);
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, 0, c.failures});
      Excepcion.Tratar_Error(Error(platform::EInOutError("fallo", 21)), "");
    }
    // The error box itself plus the questions; it takes none of the prepared answers.
    EXPECT_EQ(avisos.Count(), 1 + c.questions);
    EXPECT_EQ(avisos.Avisos()[0].Texto, QStringLiteral("Dispositivo no preparado"));
    EXPECT_EQ(manejador_.Contenido().empty(), !c.written);
  }
}

}  // namespace
}  // namespace marvolen
