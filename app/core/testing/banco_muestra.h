#pragma once
// The sample question bank: a small Spanish bank written for the project,
// kept as a readable text file beside its two pictures in
// app/resources/muestra, and read here into plain structs that tests and the
// folder-staging tools load into the program's tables.
//
// The file format (documented at the top of banco_muestra.txt): UTF-8 text,
// one order per line, "#" comments and blank lines skipped:
//   tema: NOMBRE / nivel: NOMBRE            declare a topic / a level
//   pregunta: TEMA / NIVEL                  open a question of declared names
//   imagen: FICHERO                         the open question's picture
//   enunciado: / respuesta:                 the "|" lines below are its text
//   encabezado: / pie:                      open a page header / footer
//   | TEXTO                                 one line of the open text
//
// Invariants of a TBancoMuestra read without error: every name and text holds
// only characters Windows-1252 can store (the tables' code page) and no
// control character but the tab; topic names fit 40 characters, level names
// 20 and picture names 30 (the table fields' sizes), with no folder part;
// names are unique; every question names a declared topic and level and has
// a non-empty question and answer; every header and footer has a non-empty
// text. Texts keep their lines joined by "\n".
//
// A file that breaks any rule is refused whole with EBancoMuestra, whose
// message names the file and the line.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marvolen::test {

// Sizes of the table fields the sample bank fills, in characters.
inline constexpr int32_t kLongitudTema = 40;
inline constexpr int32_t kLongitudNivel = 20;
inline constexpr int32_t kLongitudImagen = 30;

struct TPreguntaMuestra {
  std::string Tema;
  std::string Nivel;
  std::string Pregunta;
  std::string Respuesta;
  std::string Imagen;  // "" without a picture; a file name in the bank's folder
  int32_t Linea = 0;   // the line of its "pregunta:" order
};

struct TBancoMuestra {
  std::vector<std::string> Temas;    // in the file's order
  std::vector<std::string> Niveles;  // in the file's order
  std::vector<TPreguntaMuestra> Preguntas;
  std::vector<std::string> Encabezados;
  std::vector<std::string> Pies;
  // The folder the bank was read from, with its trailing "/" ("" when the
  // text was given directly): the questions' pictures are there.
  std::string Carpeta;
};

// A sample bank file that cannot be read or breaks the format.
class EBancoMuestra : public std::runtime_error {
 public:
  // linea 0: the file as a whole (unreadable, a missing picture at the end).
  EBancoMuestra(const std::string& fichero, int32_t linea, const std::string& detalle);
  int32_t Linea() const { return linea_; }

 private:
  int32_t linea_;
};

// Reads the bank from its text; fichero names it in the error messages.
TBancoMuestra AnalizarBancoMuestra(std::string_view texto, const std::string& fichero);

// Reads the bank file and checks that every picture it names is a file in
// the same folder.
TBancoMuestra LeerBancoMuestra(const std::string& ruta);

// The project's resources folder (app/resources of the source tree), with its
// trailing "/", and the sample bank file inside it.
std::string CarpetaRecursos();
std::string FicheroBancoMuestra();

}  // namespace marvolen::test
