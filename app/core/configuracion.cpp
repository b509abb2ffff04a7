#include "app/core/configuracion.h"

#include "app/core/modulo_datos.h"
#include "app/core/util_ordo.h"
#include "platform/code_page.h"
#include "toolkit/data/field.h"

namespace marvolen {

tk::TDateTime Config_F_BACKUP = 0;
std::string Config_VERSION;
std::string Config_NOMBREFOTO;
std::string Config_CAMINO;
std::string Config_TITULAR;
std::string Config_NOMBRE_BACKUP;
std::string Config_CARPETA_BACKUP;
int32_t Config_DIASBACKUP = 0;
bool Config_CLAVE_HABILITADA = false;

std::string Clave_Guardada;
bool Clave_Aceptada = false;
bool Minimizado = false;
bool Pidiendo_Clave = false;
bool Ya_Activada = false;
int32_t Cierre_Directo = 0;

namespace {

bool configuracionLeida = false;

// The configuration row's values, read all at once so that a failure part
// of the way changes no global.
struct TFilaConfig {
  tk::TDateTime F_BACKUP = 0;
  std::string VERSION, NOMBREFOTO, CAMINO, TITULAR, NOMBRE_BACKUP, CARPETA_BACKUP;
  int32_t DIASBACKUP = 0;
  bool CLAVE_HABILITADA = false;
};

TFilaConfig LeerFila(tk::TDataSet& tabla) {
  TFilaConfig fila;
  const tk::TField* fecha = tabla.FieldByName("F_BACKUP");
  fila.F_BACKUP = fecha->IsNull() ? 0 : fecha->AsDateTime();
  fila.VERSION = tabla.FieldByName("VERSION")->AsString();
  fila.NOMBREFOTO = tabla.FieldByName("NOMBREFOTO")->AsString();
  fila.CAMINO = tabla.FieldByName("CAMINO")->AsString();
  fila.TITULAR = tabla.FieldByName("TITULAR")->AsString();
  fila.NOMBRE_BACKUP = tabla.FieldByName("NOMBRE_BACKUP")->AsString();
  fila.CARPETA_BACKUP = tabla.FieldByName("CARPETA_BACKUP")->AsString();
  fila.DIASBACKUP = tabla.FieldByName("DIASBACKUP")->AsInteger();
  fila.CLAVE_HABILITADA = tabla.FieldByName("CLAVE_HABILITADA")->AsBoolean();
  return fila;
}

bool DiasSinValor(const tk::TField& dias) {
  return dias.IsNull() || dias.AsInteger() == 0;
}

uint8_t CodigoLlave(int32_t posicion) {
  return static_cast<uint8_t>(kLlaveClave[static_cast<size_t>(posicion - 1)]);
}

}  // namespace

std::string Version_Programa() {
  return "V1.20";
}

std::string Titulo_Programa() {
  return "Marvolen " + Version_Programa();
}

bool Configuracion_Leida() {
  return configuracionLeida;
}

void Leer_Configuracion() {
  configuracionLeida = false;
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  TTablaAbierta apertura(tabla);
  // Written only when something must change: reading alone takes no record
  // lock, so a row another user is editing is still read.
  const bool falta = tabla.IsEmpty();
  if (falta || DiasSinValor(*tabla.FieldByName("DIASBACKUP")) ||
      tabla.FieldByName("VERSION")->AsString() != Version_Programa()) {
    tabla.Edit();  // appends the row when the table has none
    if (DiasSinValor(*tabla.FieldByName("DIASBACKUP")))
      tabla.FieldByName("DIASBACKUP")->SetAsInteger(kDiasBackupPorDefecto);
    tabla.FieldByName("VERSION")->SetAsString(Version_Programa());
    tabla.Post();
  }
  const TFilaConfig fila = LeerFila(tabla);
  Config_F_BACKUP = fila.F_BACKUP;
  Config_VERSION = fila.VERSION;
  Config_NOMBREFOTO = fila.NOMBREFOTO;
  Config_CAMINO = fila.CAMINO;
  Config_TITULAR = fila.TITULAR;
  Config_NOMBRE_BACKUP = fila.NOMBRE_BACKUP;
  Config_CARPETA_BACKUP = fila.CARPETA_BACKUP;
  Config_DIASBACKUP = fila.DIASBACKUP;
  Config_CLAVE_HABILITADA = fila.CLAVE_HABILITADA;
  configuracionLeida = true;
}

std::string Codificar_Bytes_Clave(std::string_view bytes) {
  const auto n = static_cast<int32_t>(bytes.size());
  if (n > kLongitudMaximaClave) throw EClaveNoValida(kClaveDemasiadoLarga);
  std::string salida(bytes.size(), '\0');
  int32_t p = n;  // the key position starts at the length
  for (int32_t i = 0; i < n; ++i) {
    salida[static_cast<size_t>(i)] =
        static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(bytes[i]) + CodigoLlave(p)));
    p = p < kLongitudMaximaClave ? p + 1 : 1;
  }
  return salida;
}

std::string Codificar_Clave(std::string_view texto) {
  std::string bytes;
  if (!platform::TCodePage::Get(kPaginaCodigosClave).TryFromUtf8(texto, bytes))
    throw EClaveNoValida(kClaveNoGuardable);
  const std::string codificada = Codificar_Bytes_Clave(bytes);
  // The field stores its text up to a zero byte and without trailing
  // blanks: a scrambled form with a zero or ending in a blank would be kept
  // cut, and that password could never be given again.
  if (codificada.find('\0') != std::string::npos ||
      (!codificada.empty() && codificada.back() == ' '))
    throw EClaveNoValida(kClaveNoGuardable);
  return platform::CodePageToUtf8(kPaginaCodigosClave, codificada);
}

bool Clave_Coincide(std::string_view texto, std::string_view guardada) {
  try {
    return Codificar_Clave(texto) == guardada;
  } catch (const EClaveNoValida&) {
    return false;
  }
}

std::string Cargar_Clave(std::string_view texto) {
  std::string codificada = Codificar_Clave(texto);
  Clave_Guardada = FormDatos->TblClave->FieldByName("CLAVE")->AsString();
  return codificada;
}

}  // namespace marvolen
