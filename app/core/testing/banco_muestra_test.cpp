/*
 * Tests the bank reader on the shipped file, on texts passed as strings and on files in a
 * temporary folder. Limits and format errors run from tables of cases, whose texts start from a
 * short valid head so that the expected line can be counted by hand. A refusal is checked by its
 * line and a piece of its message, so a text refused for another reason does not pass.
 */
#include "app/core/testing/banco_muestra.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "platform/code_page.h"
#include "platform/testing/temp_folder.h"

namespace marvolen::test {
namespace {

using ::testing::HasSubstr;

// Gives the first match, or nullptr. The pointer goes into banco.Preguntas, so it holds only while
// the bank lives and that vector is unchanged.
const TPreguntaMuestra* ConImagen(const TBancoMuestra& banco, const std::string& imagen) {
  for (const TPreguntaMuestra& p : banco.Preguntas) {
    if (p.Imagen == imagen) return &p;
  }
  return nullptr;
}

// The bank the project ships: what later tests and the staged program folder
// rely on.
TEST(BancoMuestra, TheShippedFileHoldsTheWholeBank) {
  const TBancoMuestra banco = LeerBancoMuestra(FicheroBancoMuestra());

  EXPECT_EQ(banco.Temas,
            (std::vector<std::string>{"Matemáticas", "Lengua Castellana",
                                      "Ciencias de la Naturaleza", "Geografía e Historia"}));
  EXPECT_EQ(banco.Niveles, (std::vector<std::string>{"Básico", "Intermedio", "Avanzado"}));
  // The sizes are asserted, not just expected, because the lines below index these vectors and
  // would read past the end of a shorter one.
  ASSERT_EQ(banco.Preguntas.size(), 40u);
  ASSERT_EQ(banco.Encabezados.size(), 2u);
  ASSERT_EQ(banco.Pies.size(), 2u);
  EXPECT_EQ(banco.Carpeta, CarpetaRecursos() + "muestra/");

  // Every topic has questions of every level (an automatic exam may ask any
  // pair), ten per topic; no question is written twice.
  std::map<std::pair<std::string, std::string>, int32_t> porPar;
  std::map<std::string, int32_t> porTema;
  std::set<std::string> enunciados;
  for (const TPreguntaMuestra& p : banco.Preguntas) {
    // A missing key starts at zero, so the first question of a pair counts as 1.
    ++porPar[{p.Tema, p.Nivel}];
    ++porTema[p.Tema];
    // insert reports false in second when the text is already in the set, which is how a repeated
    // question shows.
    EXPECT_TRUE(enunciados.insert(p.Pregunta).second) << "repeated: " << p.Pregunta;
  }
  // Four topics by three levels make 12 pairs. Only pairs that occur get an entry, and the reader
  // admits only declared names, so 12 entries mean that no pair lacks a question.
  EXPECT_EQ(porPar.size(), 12u);
  // Ten for each of four topics accounts for the 40 questions asserted above.
  for (const std::string& tema : banco.Temas) EXPECT_EQ(porTema[tema], 10) << tema;

  // The two pictures, each on its own question.
  const TPreguntaMuestra* triangulo = ConImagen(banco, "triangulo.jpg");
  const TPreguntaMuestra* ciclo = ConImagen(banco, "ciclo_agua.jpg");
  ASSERT_NE(triangulo, nullptr);
  ASSERT_NE(ciclo, nullptr);
  int32_t conImagen = 0;
  for (const TPreguntaMuestra& p : banco.Preguntas) conImagen += p.Imagen.empty() ? 0 : 1;
  // Both known pictures were found, so a count of 2 also shows that no other question has one.
  EXPECT_EQ(conImagen, 2);
  EXPECT_EQ(triangulo->Tema, "Matemáticas");
  EXPECT_EQ(triangulo->Nivel, "Intermedio");
  EXPECT_EQ(ciclo->Tema, "Ciencias de la Naturaleza");

  // Line breaks inside texts, accents and the Spanish marks, byte for byte.
  EXPECT_EQ(triangulo->Respuesta,
            "Por el teorema de Pitágoras:\nh² = 3² + 4² = 9 + 16 = 25, luego h = 5 cm.");
  EXPECT_EQ(ciclo->Pregunta,
            "La figura muestra el ciclo del agua.\n¿Cómo se llama el paso en que el vapor de agua "
            "se enfría y forma\nlas gotas de las nubes?");
  // The double break comes from an empty text line inside the question, which must survive the
  // parse.
  EXPECT_EQ(banco.Preguntas.back().Pregunta,
            "¿Qué dos reinos unió el matrimonio de los Reyes Católicos?\n\n(Indique también el "
            "año de la boda.)");
  EXPECT_EQ(banco.Pies[0], "Lea con atención cada pregunta antes de contestar.\n¡Mucha suerte!");
  EXPECT_EQ(banco.Encabezados[1],
            "Colegio Río Claro · Prueba escrita de evaluación\nAlumno/a: "
            "______________________________   Grupo: ______");
  bool ene = false;
  for (const TPreguntaMuestra& p : banco.Preguntas) {
    ene = ene || p.Respuesta.find("ñ") != std::string::npos;
  }
  EXPECT_TRUE(ene);
}

TEST(BancoMuestra, LineEndingsMarksAndTextLines) {
  const std::string lf =
      "# comentario\n"
      "tema: Física\n"
      "nivel: Básico\n"
      "\n"
      "pregunta: Física / Básico\n"
      "imagen: a.jpg\n"
      "enunciado:\n"
      "| primera\n"
      "|\n"
      "# un comentario no corta el texto\n"
      "|   sangrada\ttab \n"
      "respuesta:\n"
      "| ¡sí!\n"
      "pie:\n"
      "| fin";
  std::string crlf;
  // The same text with each line break turned into CR LF; the CR must not reach the parsed texts.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  // The CRLF variant also ends in a line break, which adds an empty last line, and the third one
  // starts with a byte order mark. All three must give the same bank.
  for (const std::string& texto : {lf, crlf + "\r\n", "\xEF\xBB\xBF" + lf}) {
    const TBancoMuestra banco = AnalizarBancoMuestra(texto, "prueba.txt");
    ASSERT_EQ(banco.Preguntas.size(), 1u);
    const TPreguntaMuestra& p = banco.Preguntas[0];
    EXPECT_EQ(banco.Temas, std::vector<std::string>{"Física"});
    // The bare "|" gives the empty line and the comment adds nothing. Of the three spaces before
    // "sangrada" one belongs to the format and two stay, as do the inner tab and the trailing
    // space.
    EXPECT_EQ(p.Pregunta, "primera\n\n  sangrada\ttab ");
    EXPECT_EQ(p.Respuesta, "¡sí!");
    EXPECT_EQ(p.Imagen, "a.jpg");
    EXPECT_EQ(p.Linea, 5);
    EXPECT_EQ(banco.Pies, std::vector<std::string>{"fin"});
    EXPECT_TRUE(banco.Encabezados.empty());
    EXPECT_EQ(banco.Carpeta, "");
  }
}

// Names are measured in characters, as the table fields are: an accented
// letter is one character though it takes two bytes.
TEST(BancoMuestra, NameLimitsCountCharacters) {
  struct TCaso {
    std::string orden;
    std::string nombre;
    bool admitido;
  };
  // 39 letters plus "á" make 40 characters in 41 bytes, so a limit counted in bytes would refuse
  // the first case. The cases come in pairs, one exactly at a limit and one a single character
  // over it; for pictures ".jpg" counts, so 26 + 4 = 30 fits and 27 + 4 = 31 does not.
  const std::string a39(39, 'a');
  const std::vector<TCaso> casos = {
      {"tema", a39 + "á", true},
      {"tema", a39 + "áé", false},
      {"nivel", std::string(19, 'n') + "ñ", true},
      {"nivel", std::string(20, 'n') + "ñ", false},
      {"imagen", std::string(26, 'i') + ".jpg", true},
      {"imagen", std::string(27, 'i') + ".jpg", false},
  };
  for (const TCaso& c : casos) {
    std::string texto = "tema: T\nnivel: N\n";
    if (c.orden == "imagen") {
      // The question is written out in full because the admitted name must parse to the end:
      // without both sections, closing it would throw.
      texto += "pregunta: T / N\nimagen: " + c.nombre + "\nenunciado:\n| p\nrespuesta:\n| r\n";
    } else {
      texto += c.orden + ": " + c.nombre + "\n";
    }
    if (c.admitido) {
      EXPECT_NO_THROW(AnalizarBancoMuestra(texto, "prueba.txt")) << c.orden << " " << c.nombre;
    } else {
      try {
        AnalizarBancoMuestra(texto, "prueba.txt");
        ADD_FAILURE() << "accepted " << c.orden << " " << c.nombre;
      } catch (const EBancoMuestra& e) {
        EXPECT_EQ(e.Linea(), c.orden == "imagen" ? 4 : 3) << c.nombre;
        EXPECT_THAT(e.what(), HasSubstr("pasa de")) << c.nombre;
      }
    }
  }
}

TEST(BancoMuestra, MalformedFilesAreRefusedNamingTheLine) {
  const std::string cabeza = "tema: T\nnivel: N\n";  // lines 1-2
  const std::string pregunta = "pregunta: T / N\nenunciado:\n| p\nrespuesta:\n| r\n";
  struct TCaso {
    const char* nombre;
    std::string texto;
    int32_t linea;
    const char* detalle;
  };
  const std::vector<TCaso> casos = {
      {"unknown order", cabeza + "temas: X\n", 3, "orden desconocida \"temas:\""},
      {"line without order", "hola mundo\n", 1, "orden desconocida \"hola mundo\""},
      {"indented order", cabeza + "  tema: X\n", 3, "orden desconocida"},
      {"text with nothing open", "| suelta\n", 1, "fuera de un enunciado"},
      {"text before a section", cabeza + "pregunta: T / N\n| x\n", 4, "fuera de un enunciado"},
      {"text after a topic", cabeza + "pie:\n| a\ntema: U\n| b\n", 6, "fuera de un enunciado"},
      {"no space after bar", cabeza + "pie:\n|x\n", 4, "falta el espacio"},
      {"undeclared topic", cabeza + "pregunta: U / N\n", 3, "el tema \"U\" no está declarado"},
      {"undeclared level", cabeza + "pregunta: T / M\n", 3, "el nivel \"M\" no está declarado"},
      {"question without levels", cabeza + "pregunta: T\n", 3, "TEMA / NIVEL"},
      {"topic twice", cabeza + "tema: T\n", 3, "ya está declarado"},
      {"empty topic", "tema:  \n", 1, "falta el nombre del tema"},
      {"picture outside a question", cabeza + "imagen: a.jpg\n", 3, "fuera de una pregunta"},
      {"two pictures", cabeza + "pregunta: T / N\nimagen: a.jpg\nimagen: b.jpg\n", 5,
       "ya tiene imagen"},
      {"picture in a folder", cabeza + "pregunta: T / N\nimagen: img/a.jpg\n", 4,
       "carpeta del banco"},
      {"picture going up", cabeza + "pregunta: T / N\nimagen: ..\n", 4, "carpeta del banco"},
      {"question text twice", cabeza + "pregunta: T / N\nenunciado:\n| a\nenunciado:\n", 6,
       "ya tiene enunciado"},
      {"answer outside a question", cabeza + "respuesta:\n", 3, "fuera de una pregunta"},
      {"text on the section line", cabeza + "pregunta: T / N\nenunciado: hola\n", 4,
       "líneas \"|\" siguientes"},
      {"question without answer", cabeza + "pregunta: T / N\nenunciado:\n| a\n\n" + pregunta, 3,
       "no tiene respuesta"},
      {"question without text at the end", cabeza + pregunta + "pregunta: T / N\n", 8,
       "no tiene enunciado"},
      {"empty question text", cabeza + "pregunta: T / N\nenunciado:\n|\n|  \nrespuesta:\n| r\n", 3,
       "enunciado de la pregunta está vacío"},
      {"empty answer", cabeza + "pregunta: T / N\nenunciado:\n| p\nrespuesta:\n", 3,
       "respuesta de la pregunta está vacía"},
      {"empty header", cabeza + "encabezado:\npie:\n| x\n", 3, "el encabezado está vacío"},
      {"empty footer at the end", cabeza + "pie:\n|\n", 3, "el pie está vacío"},
      {"character outside the tables' page", cabeza + "pie:\n| listo \xE2\x9C\x93\n", 4,
       "U+2713 no cabe en Windows-1252"},
      {"malformed UTF-8", "tema: Matem\xC3\n", 1, "UTF-8 mal formado"},
      {"control character", cabeza + "pie:\n| a\x01z\n", 4, "carácter de control U+0001"},
      {"C1 control character", cabeza + "pie:\n| a\xC2\x81z\n", 4, "carácter de control U+0081"},
      {"line count under CRLF", "tema: T\r\nnivel: N\r\n\r\nfoo\r\n", 4, "orden desconocida"},
  };
  for (const TCaso& c : casos) {
    try {
      AnalizarBancoMuestra(c.texto, "prueba.txt");
      ADD_FAILURE() << c.nombre << ": accepted";
    } catch (const EBancoMuestra& e) {
      EXPECT_EQ(e.Linea(), c.linea) << c.nombre << ": " << e.what();
      // The whole prefix is checked, so the file name passed in and the line must both appear in
      // the message as well as in Linea().
      EXPECT_THAT(e.what(), HasSubstr("prueba.txt, línea " + std::to_string(c.linea) + ": "))
          << c.nombre;
      EXPECT_THAT(e.what(), HasSubstr(c.detalle)) << c.nombre;
    }
  }
}

TEST(BancoMuestra, ReadingAFileChecksItsPictures) {
  platform::test::TTempFolder carpeta;
  const std::string texto =
      "tema: T\nnivel: N\n"
      "pregunta: T / N\nenunciado:\n| p\nrespuesta:\n| r\n"
      "pregunta: T / N\nimagen: dibujo.jpg\nenunciado:\n| p\nrespuesta:\n| r\n";
  const std::string ruta = carpeta.File("banco.txt");
  platform::test::WriteFileText(ruta, texto);

  try {
    LeerBancoMuestra(ruta);
    ADD_FAILURE() << "a missing picture was accepted";
  } catch (const EBancoMuestra& e) {
    EXPECT_EQ(e.Linea(), 8);
    EXPECT_THAT(e.what(), HasSubstr("la imagen \"dibujo.jpg\" no está en " + carpeta.Path()));
  }

  // One byte is enough: the reader checks that the picture is a regular file and does not look at
  // its content.
  platform::test::WriteFileText(carpeta.File("dibujo.jpg"), "x");
  const TBancoMuestra banco = LeerBancoMuestra(ruta);
  EXPECT_EQ(banco.Carpeta, carpeta.Path());
  ASSERT_EQ(banco.Preguntas.size(), 2u);
  EXPECT_EQ(banco.Preguntas[1].Imagen, "dibujo.jpg");

  for (const std::string& mala : {carpeta.File("falta.txt"), carpeta.Path()}) {
    try {
      LeerBancoMuestra(mala);
      ADD_FAILURE() << mala << " was read";
    } catch (const EBancoMuestra& e) {
      EXPECT_EQ(e.Linea(), 0);
      EXPECT_THAT(e.what(), HasSubstr(mala + ": no se puede leer el fichero"));
    }
  }
}

}  // namespace
}  // namespace marvolen::test
