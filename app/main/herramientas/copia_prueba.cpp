// marvolen_copia_prueba PROGRAM_FOLDER: the program's real entry routine
// over a given program folder, for the several-process tests and the
// start-up benchmark. It writes one line per moment of the run
// ("momento <name> <ms since the process started>") on its standard output
// and answers one command line at a time from its standard input:
//   estado                  -> "estado minimizada=0|1 modal=<name>|- activa=<name>|-"
//   minimizar               -> "ok" (the main window minimised)
//   anadir_pregunta <text>  -> "ok" (a question of topic 1 posted through TablaPreguntas)
//   buscar_pregunta <text>  -> "ok 0|1" (TblPreguntas opened when closed, refreshed, searched)
//   salir                   -> the close query answered "Sí"; the program ends
// Message boxes are answered in place of the windows ("No" to questions)
// and written as "aviso <caption>|<text>".
#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <unistd.h>

#include <iostream>
#include <string>

#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_sistema.h"
#include "app/main/arranque.h"
#include "app/main/principal.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/application.h"

namespace {

QElapsedTimer reloj;
bool responderSi = false;

void Escribir(const std::string& linea) {
  std::cout << linea << std::endl;
}

std::string Nombre(QWidget* w) {
  return w ? w->objectName().toStdString() : std::string("-");
}

std::string Ordenar(const std::string& linea) {
  const size_t blanco = linea.find(' ');
  const std::string orden = linea.substr(0, blanco);
  const std::string resto = blanco == std::string::npos ? "" : linea.substr(blanco + 1);
  using marvolen::FormDatos;
  using marvolen::FormPrincipal;
  if (orden == "estado") {
    const bool minimizada = FormPrincipal && FormPrincipal->isMinimized();
    return "estado minimizada=" + std::string(minimizada ? "1" : "0") +
           " modal=" + Nombre(QApplication::activeModalWidget()) +
           " activa=" + Nombre(QApplication::activeWindow());
  }
  if (orden == "minimizar") {
    if (!FormPrincipal) return "err sin ventana";
    FormPrincipal->SetWindowState(tk::wsMinimized);
    return "ok";
  }
  if (orden == "anadir_pregunta") {
    ordo::TOrdoTable* tabla = FormDatos->TablaPreguntas;
    tabla->Open();
    tabla->Append();
    tabla->FieldByName("CODTEMA")->SetAsInteger(1);
    tabla->FieldByName("TEMA")->SetAsString("Prueba");
    tabla->FieldByName("PREGUNTA")->SetAsString(resto);
    tabla->FieldByName("RESPUESTA")->SetAsString("R");
    tabla->Post();
    tabla->Close();
    return "ok";
  }
  if (orden == "buscar_pregunta") {
    ordo::TOrdoTable* tabla = FormDatos->TablaPreguntas;
    if (!tabla->Active())
      tabla->Open();
    else
      tabla->Refresh();
    for (tabla->First(); !tabla->Eof(); tabla->Next())
      if (tabla->FieldByName("PREGUNTA")->AsString() == resto) return "ok 1";
    return "ok 0";
  }
  if (orden == "salir") {
    responderSi = true;
    if (FormPrincipal) FormPrincipal->Close();
    return "ok";
  }
  return "err orden desconocida";
}

}  // namespace

int main(int argc, char** argv) {
  reloj.start();
  if (argc != 2) {
    std::cerr << "uso: marvolen_copia_prueba CARPETA_DEL_PROGRAMA\n";
    return 2;
  }
  tk::TApplication app(argc, argv);
  marvolen::Instalar_Manejador(true, {});
  marvolen::Fijar_Carpeta_Programa(argv[1]);
  marvolen::SetAvisoHook([](const marvolen::TAviso& aviso) {
    Escribir("aviso " + aviso.Caption.toStdString() + "|" + aviso.Texto.toStdString());
    // The overdue-backup reminder of the close query is declined: the copy
    // closes without making a backup.
    return responderSi && aviso.Caption != QStringLiteral("Copia de seguridad");
  });
  QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
  std::string pendiente;
  QObject::connect(&entrada, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t leidos = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (leidos <= 0) {
      entrada.setEnabled(false);
      return;
    }
    pendiente.append(buffer, static_cast<size_t>(leidos));
    size_t fin;
    while ((fin = pendiente.find('\n')) != std::string::npos) {
      const std::string linea = pendiente.substr(0, fin);
      pendiente.erase(0, fin + 1);
      std::string respuesta;
      try {
        respuesta = Ordenar(linea);
      } catch (const std::exception& error) {
        respuesta = std::string("err ") + error.what();
      }
      Escribir(respuesta);
    }
  });
  marvolen::TOpcionesArranque opciones;
  opciones.Observador = [](std::string_view momento) {
    Escribir("momento " + std::string(momento) + " " + std::to_string(reloj.elapsed()));
  };
  const int32_t estado = marvolen::Programa_Principal(opciones);
  Escribir("fin " + std::to_string(estado));
  return estado;
}
