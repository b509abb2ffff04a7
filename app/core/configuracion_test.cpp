// The configuration row and the scrambled password: the scramble's bytes,
// what CLAVE keeps of them, and Leer_Configuracion on an empty, a full and
// a locked row (locked by another process holding it in edit).
#include "app/core/configuracion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/comun.h"
#include "app/core/flujo_clave.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/datos_prueba.h"
#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_session.h"
#include "platform/code_page.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/field.h"

namespace marvolen {
namespace {

std::string Bytes(std::string_view texto) {
  return platform::Utf8ToCodePage(kPaginaCodigosClave, texto);
}
std::string Texto(std::string_view bytes) {
  return platform::CodePageToUtf8(kPaginaCodigosClave, bytes);
}

TEST(CodificarClave, BytesOfTheScrambleFromKeyPositionN) {
  struct Caso {
    const char* Nombre;
    std::string Clave;  // UTF-8
    std::string Esperado;
  } casos[] = {
      {"empty", "", ""},
      {"abc: positions 3, 4, 5", "abc", "\x95\xCF\xBA"},
      {"one character: position 1", "a", "\xB5"},
      {"twelve: position 12 then 1, 2, ...", "abcdefghijkl",
       "\xC6\xB6\xD4\x98\xD2\xBD\xE1\x9F\xB9\xD5\xCC\xBA"},
      {"sums over 255 wrap", "ñÑ€", "\x25\x3E\xD7"},
      {"undefined Windows-1252 byte", "-", "\x81"},
      {"five: positions 5..9", "12345", "\x88\xAC\x6A\x84\xA0"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    const std::string codificada = Codificar_Clave(caso.Clave);
    EXPECT_EQ(Bytes(codificada), caso.Esperado);
    EXPECT_EQ(Codificar_Bytes_Clave(Bytes(caso.Clave)), caso.Esperado);
    EXPECT_TRUE(Clave_Coincide(caso.Clave, codificada));
  }
  // Case counts: the scramble of "ABC" is another text.
  EXPECT_FALSE(Clave_Coincide("ABC", Codificar_Clave("abc")));
}

TEST(CodificarClave, PasswordsCLAVECouldNotKeepAreRefused) {
  struct Caso {
    const char* Nombre;
    std::string Clave;
    const char* Mensaje;
  } casos[] = {
      // 0xAC + 'T' (84) = 256: a zero byte.
      {"not sign alone", "¬", kClaveNoGuardable},
      // 0xC9 at key position 7 ('7', 0x37): 0xC9 + 0x37 = 256.
      {"zero at position 7", "Éabcdef", kClaveNoGuardable},
      // 0xCC + 'T' = 0x120: a blank at the end, which CLAVE would drop.
      {"trailing blank", "Ì", kClaveNoGuardable},
      // 0xC9 at position 5 ('W', 0x57): 0x120 again.
      {"trailing blank after others", "abÉ", kClaveNoGuardable},
      {"outside Windows-1252", "日本", kClaveNoGuardable},
      {"thirteen characters", "abcdefghijklm", kClaveDemasiadoLarga},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    try {
      Codificar_Clave(caso.Clave);
      ADD_FAILURE() << "accepted";
    } catch (const EClaveNoValida& error) {
      EXPECT_STREQ(error.what(), caso.Mensaje);
    }
    EXPECT_FALSE(Clave_Coincide(caso.Clave, ""));
  }
  // É lands on position 7 only as the first of 7 characters; a blank
  // inside the scrambled form is kept.
  EXPECT_NO_THROW(Codificar_Clave("abcdeÉ"));
  EXPECT_EQ(Bytes(Codificar_Clave("¯a")), "\x20\x95");
}

TEST(Configuracion, TitleAndVersion) {
  EXPECT_EQ(Version_Programa(), "V1.20");
  EXPECT_EQ(Titulo_Programa(), "Marvolen V1.20");
}

// The jobs of the other process: "editar <program folder>" opens the data
// module there and holds the configuration row in edit; "soltar" cancels.
std::string TrabajoHijo(const std::vector<std::string>& palabras) {
  static std::unique_ptr<ordo::TDatasetComponentsScope> scope;
  static std::unique_ptr<TFormDatos> datos;
  try {
    if (palabras.size() == 2 && palabras[0] == "editar") {
      scope = std::make_unique<ordo::TDatasetComponentsScope>();
      Fijar_Carpeta_Programa(palabras[1]);
      datos = std::make_unique<TFormDatos>(nullptr);
      datos->DataModuleCreate();
      datos->TblConfig->Open();
      datos->TblConfig->Edit();
      return "ok";
    }
    if (palabras.size() == 1 && palabras[0] == "soltar") {
      datos->TblConfig->Cancel();
      datos->TblConfig->Close();
      return "ok";
    }
  } catch (const std::exception& error) {
    return std::string("err ") + error.what();
  }
  return "err unknown";
}

class ConfiguracionTest : public ::testing::Test {
 protected:
  ConfiguracionTest() {
    Config_F_BACKUP = 0;
    Config_VERSION = Config_NOMBREFOTO = Config_CAMINO = Config_TITULAR = "";
    Config_NOMBRE_BACKUP = Config_CARPETA_BACKUP = "";
    Config_DIASBACKUP = 0;
    Config_CLAVE_HABILITADA = false;
    Clave_Guardada.clear();
  }

  tk::TDataSet& Config() { return *datos_.Datos().TblConfig; }
  // Writes the one row (appending it when missing).
  void EscribirFila(const std::string& version, const tk::Variant& dias, bool habilitada) {
    Config().Open();
    Config().Edit();
    Config().FieldByName("F_BACKUP")->SetAsDateTime(tk::EncodeDate(2026, 11, 30));
    Config().FieldByName("VERSION")->SetAsString(version);
    Config().FieldByName("NOMBREFOTO")->SetAsString("Escudo.jpg");
    Config().FieldByName("CAMINO")->SetAsString("/srv/imágenes/");
    Config().FieldByName("TITULAR")->SetAsString("I.E.S. Peñalara\nDepartamento de Física");
    Config().FieldByName("NOMBRE_BACKUP")->SetAsString("Copia");
    Config().FieldByName("CARPETA_BACKUP")->SetAsString("/srv/copias/");
    if (dias.IsNull())
      Config().FieldByName("DIASBACKUP")->Clear();
    else
      Config().FieldByName("DIASBACKUP")->SetAsInteger(dias.AsInteger());
    Config().FieldByName("CLAVE_HABILITADA")->SetAsBoolean(habilitada);
    Config().Post();
    Config().Close();
  }
  int32_t Filas() {
    Config().Open();
    const int32_t filas = Config().RecordCount();
    Config().Close();
    return filas;
  }
  std::string Campo(const char* nombre) {
    Config().Open();
    const std::string valor = Config().FieldByName(nombre)->IsNull()
                                  ? "<null>"
                                  : Config().FieldByName(nombre)->AsString();
    Config().Close();
    return valor;
  }

  // Made before this process opens any table: the child holds none.
  platform::test::TChildProcess hijo_{TrabajoHijo};
  test::TDatosPrueba datos_;
};

TEST_F(ConfiguracionTest, AnEmptyTableGetsOneRowWithTheDefaults) {
  ASSERT_EQ(Filas(), 0);
  Leer_Configuracion();
  EXPECT_TRUE(Configuracion_Leida());
  EXPECT_FALSE(Config().Active());
  EXPECT_EQ(Filas(), 1);
  EXPECT_EQ(Campo("DIASBACKUP"), "10");
  EXPECT_EQ(Campo("VERSION"), "V1.20");
  EXPECT_EQ(Config_DIASBACKUP, 10);
  EXPECT_EQ(Config_VERSION, "V1.20");
  EXPECT_EQ(Config_F_BACKUP, 0);
  EXPECT_EQ(Config_NOMBREFOTO, "");
  EXPECT_EQ(Config_CAMINO, "");
  EXPECT_EQ(Config_TITULAR, "");
  EXPECT_EQ(Config_NOMBRE_BACKUP, "");
  EXPECT_EQ(Config_CARPETA_BACKUP, "");
  EXPECT_FALSE(Config_CLAVE_HABILITADA);
  // A second read keeps the single row.
  Leer_Configuracion();
  EXPECT_EQ(Filas(), 1);
}

TEST_F(ConfiguracionTest, AFullRowIsCopiedIntoTheGlobals) {
  EscribirFila("V1.20", tk::Variant(15), true);
  Leer_Configuracion();
  EXPECT_EQ(Config_F_BACKUP, tk::EncodeDate(2026, 11, 30));
  EXPECT_EQ(Config_VERSION, "V1.20");
  EXPECT_EQ(Config_NOMBREFOTO, "Escudo.jpg");
  EXPECT_EQ(Config_CAMINO, "/srv/imágenes/");
  EXPECT_EQ(Config_TITULAR, "I.E.S. Peñalara\nDepartamento de Física");
  EXPECT_EQ(Config_NOMBRE_BACKUP, "Copia");
  EXPECT_EQ(Config_CARPETA_BACKUP, "/srv/copias/");
  EXPECT_EQ(Config_DIASBACKUP, 15);
  EXPECT_TRUE(Config_CLAVE_HABILITADA);
  EXPECT_EQ(Filas(), 1);
}

TEST_F(ConfiguracionTest, EmptyDaysAndAnOldVersionAreWritten) {
  struct Caso {
    const char* Nombre;
    const char* Version;
    tk::Variant Dias;
    int32_t DiasLeidos;
  } casos[] = {
      {"null days", "V1.20", tk::Variant(), 10},
      {"zero days", "V1.20", tk::Variant(0), 10},
      {"old version", "V1.10", tk::Variant(7), 7},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    EscribirFila(caso.Version, caso.Dias, false);
    Leer_Configuracion();
    EXPECT_EQ(Config_DIASBACKUP, caso.DiasLeidos);
    EXPECT_EQ(Campo("DIASBACKUP"), std::to_string(caso.DiasLeidos));
    EXPECT_EQ(Campo("VERSION"), "V1.20");
    EXPECT_EQ(Config_NOMBREFOTO, "Escudo.jpg");
    EXPECT_EQ(Filas(), 1);
  }
}

TEST_F(ConfiguracionTest, ARowAnotherProcessEditsIsReadWhenNothingMustChange) {
  EscribirFila("V1.20", tk::Variant(12), true);
  ASSERT_EQ(hijo_.Call("editar " + datos_.Carpeta()), "ok");
  Leer_Configuracion();
  EXPECT_TRUE(Configuracion_Leida());
  EXPECT_EQ(Config_DIASBACKUP, 12);
  EXPECT_TRUE(Config_CLAVE_HABILITADA);
  EXPECT_FALSE(Config().Active());
}

TEST_F(ConfiguracionTest, ALockedRowThatMustChangeFailsAndTheStartUpCheckRaises) {
  EscribirFila("V1.10", tk::Variant(12), true);
  ASSERT_EQ(hijo_.Call("editar " + datos_.Carpeta()), "ok");
  Config_DIASBACKUP = 99;
  try {
    Leer_Configuracion();
    FAIL() << "read a row it had to change";
  } catch (const ordo::program::EOrdoEngineError& error) {
    EXPECT_EQ(error.ErrorCode, 10258);
  }
  EXPECT_FALSE(Configuracion_Leida());
  EXPECT_EQ(Config_DIASBACKUP, 99);  // no global changed
  EXPECT_FALSE(Config_CLAVE_HABILITADA);
  EXPECT_FALSE(Config().Active());
  // The start-up check reads again rather than skip the password.
  int32_t preguntas = 0;
  const TGanchosClave antes = SetGanchosClave({.Preguntar = [&] {
    ++preguntas;
    return tk::mrCancel;
  }});
  EXPECT_THROW(Pedir_Clave_Inicio(), ordo::program::EOrdoEngineError);
  EXPECT_EQ(preguntas, 0);
  // Once the other process lets go, the row is written and the password asked.
  ASSERT_EQ(hijo_.Call("soltar"), "ok");
  EXPECT_FALSE(Pedir_Clave_Inicio());
  EXPECT_EQ(preguntas, 1);
  EXPECT_TRUE(Configuracion_Leida());
  EXPECT_EQ(Campo("VERSION"), "V1.20");
  SetGanchosClave(antes);
}

TEST_F(ConfiguracionTest, CLAVEKeepsEveryScrambledByte) {
  // A one-character password p scrambles to p + 'T': every byte but 'T'
  // itself (which would need the byte 0) is reached.
  tk::TDataSet& clave = *datos_.Datos().TblClave;
  clave.Open();
  for (int32_t b = 1; b <= 255; ++b) {
    if (b == 'T') continue;
    SCOPED_TRACE(b);
    const std::string tecleada = Texto(std::string(1, static_cast<char>((b - 'T') & 0xFF)));
    if (b == ' ') {
      // A blank at the end is what the field drops: refused before storing.
      EXPECT_THROW(Codificar_Clave(tecleada), EClaveNoValida);
      continue;
    }
    clave.Edit();
    clave.FieldByName("CLAVE")->SetAsString(Codificar_Clave(tecleada));
    clave.Post();
    clave.Close();
    clave.Open();
    const std::string guardada = clave.FieldByName("CLAVE")->AsString();
    ASSERT_EQ(Bytes(guardada), std::string(1, static_cast<char>(b)));
    EXPECT_TRUE(Clave_Coincide(tecleada, guardada));
  }
  // Twelve bytes at once, the five undefined Windows-1252 bytes among them.
  const std::string doce = "\x81\x8D\x8F\x90\x20\x9D\x01\x7F\x80\xFF\xA0\x54";
  clave.Edit();
  clave.FieldByName("CLAVE")->SetAsString(Texto(doce));
  clave.Post();
  clave.Close();
  clave.Open();
  EXPECT_EQ(Bytes(clave.FieldByName("CLAVE")->AsString()), doce);
  clave.Close();
}

TEST_F(ConfiguracionTest, CargarClaveKeepsTheStoredPasswordBeforeTheChange) {
  tk::TDataSet& clave = *datos_.Datos().TblClave;
  clave.Open();
  clave.Edit();
  clave.FieldByName("CLAVE")->SetAsString(Codificar_Clave("vieja"));
  clave.Post();
  clave.Edit();
  // A refused password changes nothing.
  EXPECT_THROW(Cargar_Clave("¬"), EClaveNoValida);
  EXPECT_EQ(Clave_Guardada, "");
  const std::string nueva = Cargar_Clave("nueva");
  EXPECT_EQ(Clave_Guardada, Codificar_Clave("vieja"));
  EXPECT_EQ(nueva, Codificar_Clave("nueva"));
  clave.Cancel();
  clave.Close();
}

}  // namespace
}  // namespace marvolen
