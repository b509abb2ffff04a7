/*
 * Parses the bank in one pass over its lines, keeping as state which block is open, which text the
 * next "|" line extends and which parts the open question already has. Each line that is neither
 * blank nor a comment is checked for storable characters and then dispatched by its order. Orders
 * that declare a name or open a block first close the open one, as does the end of the text, and
 * closing is where completeness is checked. The first broken rule throws, so a partial bank is not
 * returned. Reading from disk adds a size limit before the parse and a picture check after it.
 */
#include "app/core/testing/banco_muestra.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/code_page.h"

namespace marvolen::test {

namespace {

// A sample bank is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kTamanoMaximo = 4 * 1024 * 1024;

// Strips spaces and tabs only. On an all-blank input the first loop brings a up to b, the second
// stops at once and the result is "".
std::string Recortar(std::string_view s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

std::string PuntoDeCodigo(char32_t c) {
  static const char* kHex = "0123456789ABCDEF";
  std::string digits;
  // Takes four bits at a time from the low end and puts each digit in front. The size test pads to
  // four digits, so 0x81 gives U+0081 while 0x1F600 gives the five digits of U+1F600.
  for (uint32_t v = c; v != 0 || digits.size() < 4; v >>= 4)
    digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U+" + digits;
}

// True when the line's characters could be stored in the tables: valid UTF-8,
// every character in Windows-1252, no control character but the tab. Puts
// the line's length in characters in `longitud`.
std::optional<std::string> ComprobarCaracteres(std::string_view linea, int32_t& longitud) {
  std::string bytes;
  char32_t malo = 0;
  if (!platform::TCodePage::Get(1252).TryFromUtf8(linea, bytes, &malo)) {
    // A U+FFFD really written in the file also fails to convert and gives this same value, so the
    // message has to name both causes.
    if (malo == 0xFFFD) return std::string("UTF-8 mal formado (o el carácter U+FFFD)");
    return "el carácter " + PuntoDeCodigo(malo) + " no cabe en Windows-1252";
  }
  // Decoding the bytes back gives the characters one by one (single-byte page).
  const auto& pagina = platform::TCodePage::Get(1252);
  for (char b : bytes) {
    const char16_t c = pagina.ToUnicode(static_cast<uint8_t>(b));
    // The test is on the decoded character, not on the byte: byte 0x80 decodes to the euro sign
    // and passes, while the bytes C2 81 of the file come back as U+0081 and are refused.
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
      return "carácter de control " + PuntoDeCodigo(c);
    }
  }
  // One byte per character in this page, so the size is the character count: "áé" gives 2 although
  // it takes four bytes of UTF-8. On an error longitud keeps its old value.
  longitud = static_cast<int32_t>(bytes.size());
  return std::nullopt;
}

// An empty text counts as blank too. The line break is in the set because texts arrive joined: the
// lines "|" and "|  " give a break and one space, which is still blank.
bool SoloBlancos(const std::string& texto) {
  for (char c : texto) {
    if (c != ' ' && c != '\t' && c != '\n') return false;
  }
  return true;
}

// Good for one parse, since Analizar moves the bank out at the end. While a question is open it is
// the last element of banco_.Preguntas; destino_ points to a question's text only inside a
// question, and to textoBloque_ only inside a header or footer.
class TAnalizador {
 public:
  explicit TAnalizador(const std::string& fichero) : fichero_(fichero) {}

  TBancoMuestra Analizar(std::string_view texto) {
    if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
    // Skipped lines count too, so the numbers match a text editor's. A final line break leaves one
    // last empty line, which Linea ignores.
    for (int32_t numero = 1;; ++numero) {
      const size_t fin = texto.find('\n');
      std::string_view linea = texto.substr(0, fin);
      if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
      Linea(numero, linea);
      if (fin == std::string_view::npos) break;
      texto.remove_prefix(fin + 1);
    }
    // The last block has no later order to close it, so without this call an incomplete final
    // question would pass and a final footer would be lost.
    Cerrar();
    return std::move(banco_);
  }

 private:
  enum class TBloque { Ninguno, Pregunta, Encabezado, Pie };
  enum class TDestino { Ninguno, Enunciado, Respuesta, Texto };

  [[noreturn]] void Fallo(int32_t linea, const std::string& detalle) const {
    throw EBancoMuestra(fichero_, linea, detalle);
  }

  void Linea(int32_t numero, std::string_view linea) {
    // A comment needs its "#" in the first column and skips the character check. Neither comments
    // nor blank lines touch the state, so they don't cut an open text; an empty line of text has
    // to be written as "|".
    if (linea.empty() || linea[0] == '#') return;
    if (Recortar(linea).empty()) return;
    int32_t longitud = 0;
    if (auto error = ComprobarCaracteres(linea, longitud)) Fallo(numero, *error);

    // Tested before looking for a colon, because the text itself may contain one.
    if (linea[0] == '|') {
      Texto(numero, linea.substr(1));
      return;
    }
    const size_t dosPuntos = linea.find(':');
    const std::string orden(linea.substr(0, dosPuntos));
    // Orders start in the first column: "  tema: X" has blanks before its colon and is refused
    // here, as is a line with no colon at all.
    if (dosPuntos == std::string_view::npos || orden.empty() ||
        orden.find_first_of(" \t") != std::string::npos) {
      Fallo(numero, "orden desconocida \"" + std::string(linea.substr(0, 40)) + "\"");
    }
    const std::string valor = Recortar(linea.substr(dosPuntos + 1));
    if (orden == "tema") {
      // Closing first also leaves no text open, so a "|" line after "tema:" is refused instead of
      // joining the footer above it.
      Cerrar();
      Declarar(numero, valor, kLongitudTema, "tema", banco_.Temas);
    } else if (orden == "nivel") {
      Cerrar();
      Declarar(numero, valor, kLongitudNivel, "nivel", banco_.Niveles);
    } else if (orden == "pregunta") {
      Cerrar();
      AbrirPregunta(numero, valor);
    } else if (orden == "imagen") {
      Imagen(numero, valor);
    } else if (orden == "enunciado" || orden == "respuesta") {
      Seccion(numero, orden, valor);
    } else if (orden == "encabezado" || orden == "pie") {
      Cerrar();
      if (!valor.empty())
        Fallo(numero, "el texto de \"" + orden + ":\" va en las líneas \"|\" siguientes");
      bloque_ = orden == "pie" ? TBloque::Pie : TBloque::Encabezado;
      destino_ = TDestino::Texto;
      inicio_ = numero;
      texto_.reset();
    } else {
      Fallo(numero, "orden desconocida \"" + orden + ":\"");
    }
  }

  void Declarar(int32_t numero, const std::string& nombre, int32_t maximo, const std::string& que,
                std::vector<std::string>& lista) {
    if (nombre.empty()) Fallo(numero, "falta el nombre del " + que);
    int32_t longitud = 0;
    // The whole line already passed this check in Linea, so the call is made only to measure the
    // name in characters rather than bytes.
    ComprobarCaracteres(nombre, longitud);
    if (longitud > maximo) {
      Fallo(numero, "el nombre del " + que + " \"" + nombre + "\" pasa de " +
                        std::to_string(maximo) + " caracteres");
    }
    for (const std::string& existente : lista) {
      // Names are compared byte for byte, so two that differ only in case are two names.
      if (existente == nombre) Fallo(numero, "el " + que + " \"" + nombre + "\" ya está declarado");
    }
    lista.push_back(nombre);
  }

  static bool Declarado(const std::vector<std::string>& lista, const std::string& nombre) {
    for (const std::string& existente : lista) {
      if (existente == nombre) return true;
    }
    return false;
  }

  void AbrirPregunta(int32_t numero, const std::string& valor) {
    // The last separator splits the pair, so a topic may contain " / " but a level may not: "A / B
    // / C" is topic "A / B" and level "C". The value comes trimmed, so "T /" has no separator and
    // fails.
    const size_t barra = valor.rfind(" / ");
    if (barra == std::string::npos) Fallo(numero, "se esperaba \"pregunta: TEMA / NIVEL\"");
    TPreguntaMuestra pregunta;
    pregunta.Tema = Recortar(std::string_view(valor).substr(0, barra));
    pregunta.Nivel = Recortar(std::string_view(valor).substr(barra + 3));
    pregunta.Linea = numero;
    // The lists hold only what has been read so far, so a topic or level must be declared above
    // the first question that uses it.
    if (!Declarado(banco_.Temas, pregunta.Tema)) {
      Fallo(numero, "el tema \"" + pregunta.Tema + "\" no está declarado");
    }
    if (!Declarado(banco_.Niveles, pregunta.Nivel)) {
      Fallo(numero, "el nivel \"" + pregunta.Nivel + "\" no está declarado");
    }
    // Added while still incomplete: the later orders fill it through back(), and Cerrar checks it.
    banco_.Preguntas.push_back(std::move(pregunta));
    bloque_ = TBloque::Pregunta;
    destino_ = TDestino::Ninguno;
    inicio_ = numero;
    enunciado_ = respuesta_ = imagen_ = false;
  }

  // Can come before, between or after the question's sections. It leaves destino_ and texto_
  // alone, so "|" lines below it go on extending the section that was open.
  void Imagen(int32_t numero, const std::string& nombre) {
    if (bloque_ != TBloque::Pregunta) Fallo(numero, "\"imagen:\" fuera de una pregunta");
    if (imagen_) Fallo(numero, "la pregunta ya tiene imagen");
    if (nombre.empty()) Fallo(numero, "falta el nombre de la imagen");
    if (nombre.find_first_of("/\\") != std::string::npos || nombre == "." || nombre == "..") {
      Fallo(numero, "la imagen \"" + nombre + "\" debe ser un fichero de la carpeta del banco");
    }
    int32_t longitud = 0;
    ComprobarCaracteres(nombre, longitud);
    if (longitud > kLongitudImagen) {
      Fallo(numero, "el nombre de la imagen \"" + nombre + "\" pasa de " +
                        std::to_string(kLongitudImagen) + " caracteres");
    }
    imagen_ = true;
    banco_.Preguntas.back().Imagen = nombre;
  }

  void Seccion(int32_t numero, const std::string& orden, const std::string& valor) {
    if (bloque_ != TBloque::Pregunta) Fallo(numero, "\"" + orden + ":\" fuera de una pregunta");
    if (!valor.empty())
      Fallo(numero, "el texto de \"" + orden + ":\" va en las líneas \"|\" siguientes");
    // A reference, so that setting visto below marks the member flag. The two sections may come in
    // either order, but each only once per question.
    bool& visto = orden == "enunciado" ? enunciado_ : respuesta_;
    if (visto) Fallo(numero, "la pregunta ya tiene " + orden);
    visto = true;
    destino_ = orden == "enunciado" ? TDestino::Enunciado : TDestino::Respuesta;
    texto_.reset();
  }

  void Texto(int32_t numero, std::string_view resto) {
    if (destino_ == TDestino::Ninguno) {
      Fallo(numero, "línea de texto fuera de un enunciado, una respuesta, un encabezado o un pie");
    }
    if (!resto.empty()) {
      // Exactly one space belongs to the format. What follows is kept as written: "|   a" gives
      // two spaces and "a", and trailing blanks stay.
      if (resto[0] != ' ') Fallo(numero, "falta el espacio tras \"|\"");
      resto.remove_prefix(1);
    }
    std::string& destino = Destino();
    // An empty destination can't tell whether a line came before, as the first line may itself be
    // empty: "|" followed by "| a" must give a break and then "a".
    if (texto_.has_value()) destino += '\n';
    destino += resto;
    texto_ = numero;
  }

  std::string& Destino() {
    switch (destino_) {
      case TDestino::Enunciado:
        return banco_.Preguntas.back().Pregunta;
      case TDestino::Respuesta:
        return banco_.Preguntas.back().Respuesta;
      // Stands for a header or footer: Texto has already refused the state with no destination.
      default:
        return textoBloque_;
    }
  }

  // Ends the open question, header or footer, checking it is complete.
  void Cerrar() {
    // Completeness errors name inicio_, the line that opened the block, not the line that closed
    // it. A missing section is told apart from an empty one by the flags, which are tested first.
    // With nothing open the call just resets the state.
    switch (bloque_) {
      case TBloque::Pregunta: {
        const TPreguntaMuestra& p = banco_.Preguntas.back();
        if (!enunciado_) Fallo(inicio_, "la pregunta no tiene enunciado");
        if (!respuesta_) Fallo(inicio_, "la pregunta no tiene respuesta");
        if (SoloBlancos(p.Pregunta)) Fallo(inicio_, "el enunciado de la pregunta está vacío");
        if (SoloBlancos(p.Respuesta)) Fallo(inicio_, "la respuesta de la pregunta está vacía");
        break;
      }
      case TBloque::Encabezado:
      case TBloque::Pie: {
        const bool pie = bloque_ == TBloque::Pie;
        if (SoloBlancos(textoBloque_)) {
          Fallo(inicio_, pie ? "el pie está vacío" : "el encabezado está vacío");
        }
        (pie ? banco_.Pies : banco_.Encabezados).push_back(std::move(textoBloque_));
        break;
      }
      case TBloque::Ninguno:
        break;
    }
    bloque_ = TBloque::Ninguno;
    destino_ = TDestino::Ninguno;
    // After the move above the string's content is unspecified, so it must be cleared before the
    // next header or footer adds to it.
    textoBloque_.clear();
    texto_.reset();
  }

  std::string fichero_;
  TBancoMuestra banco_;
  TBloque bloque_ = TBloque::Ninguno;
  TDestino destino_ = TDestino::Ninguno;
  int32_t inicio_ = 0;            // the line that opened the block
  std::optional<int32_t> texto_;  // set once the open text has a line
  std::string textoBloque_;       // a header's or footer's text
  bool enunciado_ = false;
  bool respuesta_ = false;
  bool imagen_ = false;
};

}  // namespace

EBancoMuestra::EBancoMuestra(const std::string& fichero, int32_t linea, const std::string& detalle)
    : std::runtime_error(linea > 0 ? fichero + ", línea " + std::to_string(linea) + ": " + detalle
                                   : fichero + ": " + detalle),
      linea_(linea) {}

TBancoMuestra AnalizarBancoMuestra(std::string_view texto, const std::string& fichero) {
  return TAnalizador(fichero).Analizar(texto);
}

TBancoMuestra LeerBancoMuestra(const std::string& ruta) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::uintmax_t tamano = fs::file_size(ruta, ec);
  // ec must be tested first, because is_regular_file overwrites it. The second test refuses a
  // folder, whatever size was reported for it.
  if (ec || !fs::is_regular_file(ruta, ec))
    throw EBancoMuestra(ruta, 0, "no se puede leer el fichero");
  if (tamano > kTamanoMaximo) throw EBancoMuestra(ruta, 0, "el fichero es demasiado grande");
  std::ifstream in(ruta, std::ios::binary);
  std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw EBancoMuestra(ruta, 0, "no se puede leer el fichero");

  TBancoMuestra banco = AnalizarBancoMuestra(texto, ruta);
  std::string carpeta = fs::path(ruta).parent_path().string();
  // A bare file name has no parent path, so "./" keeps the folder usable as a prefix;
  // "muestra/banco.txt" gives "muestra/".
  banco.Carpeta = carpeta.empty() ? std::string("./") : carpeta + "/";
  for (const TPreguntaMuestra& p : banco.Preguntas) {
    if (!p.Imagen.empty() && !fs::is_regular_file(banco.Carpeta + p.Imagen, ec)) {
      // The line given is that of the question's "pregunta:" order, the only one kept in the
      // struct, not that of its "imagen:" order.
      throw EBancoMuestra(ruta, p.Linea,
                          "la imagen \"" + p.Imagen + "\" no está en " + banco.Carpeta);
    }
  }
  return banco;
}

std::string CarpetaRecursos() {
  return std::string(MARVOLEN_RESOURCES_DIR) + "/";
}

std::string FicheroBancoMuestra() {
  return CarpetaRecursos() + "muestra/banco_muestra.txt";
}

}  // namespace marvolen::test
