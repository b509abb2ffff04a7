#pragma once
// Test support for the exam's printouts: TVistasPrevias drives the preview
// windows a print opens (each read, printed to PDF from its own "Imprimir"
// and closed), and the helpers read what a preview showed and what a PDF
// holds (its text, its pages drawn back by pdftoppm and kept as
// screenshots in screenshots/report).

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/report/prepared_page.h"

namespace tk {
class TQRPrinter;
}  // namespace tk

namespace marvolen {
class TFormQRepPreview;
}  // namespace marvolen

namespace marvolen::test {
class TBancoPrueba;

// One question as a preview shows it: its page (from 0), the number printed
// beside "Pregunta Nº:", the text of the band (question or answer) and that
// text's item.
struct TBandaPregunta {
  int32_t Pagina = 0;
  QString Numero;
  QString Texto;
  tk::TPreparedItem Item;
};

// The question bands of the prepared pages in print order: in each detail
// band the label, its number and the text follow one another.
std::vector<TBandaPregunta> Bandas(const tk::TQRPrinter& paginas);

// What one preview showed, and the program's state meanwhile.
struct TVista {
  QString Titulo;
  int32_t Paginas = 0;
  std::vector<TBandaPregunta> Bandas;
  QStringList Textos;                                           // every text of every page
  std::vector<std::pair<int32_t, tk::TPreparedItem>> Imagenes;  // page, picture item
  uint8_t Modo = 0;
  uint8_t ModoAnterior = 0;
  QString Etiqueta;  // set by Durante, when the test wants a label read
};

// While it lives, each preview window that opens is, once its report is
// finished, read into a TVista, screenshotted, printed to the next PDF named
// (the print question is answered by the test's TAvisosGrabados) and closed
// with "Cerrar". A preview beyond the names given fails the test and is let
// go, as is one whose report never finishes, so a print never hangs the run.
class TVistasPrevias {
 public:
  explicit TVistasPrevias(std::vector<QString> pdfs);
  ~TVistasPrevias();
  TVistasPrevias(const TVistasPrevias&) = delete;
  TVistasPrevias& operator=(const TVistasPrevias&) = delete;

  const std::vector<TVista>& Vistas() const { return vistas_; }
  // Runs inside each preview after it is read.
  std::function<void(TVista&)> Durante;

  // The PDF a name is printed to, kept with the screenshots.
  static QString Pdf(const QString& nombre);

 private:
  void Revisar();
  void Leer(TFormQRepPreview* form);

  QTimer timer_;
  std::vector<QString> pdfs_;
  std::vector<TVista> vistas_;
  bool ocupado_ = false;
  int32_t esperas_ = 0;
};

// The text with every blank removed (texts broken into lines compare alike).
QString Sin_Blancos(QString texto);
// The text of a printed PDF (pdftotext -layout).
QString Texto_Pdf(const QString& nombre);
// Page n (from 1) of a printed PDF at 72 dpi (a point a pixel), kept as a
// screenshot beside it.
QImage Pagina_Pdf(const QString& nombre, int32_t pagina);
// Points from tenths of a millimetre.
int32_t Pt(int32_t decimas);
// The numbers 1..n as texts, and the numbers a preview printed.
std::vector<QString> Del_Uno(size_t n);
std::vector<QString> Numeros(const TVista& vista);
// The exam's rows in print order (INDICE): INDICE, IMAGEN, RESPUESTA,
// PREGUNTA as texts.
std::vector<std::vector<std::string>> Examen_En_Orden(TBancoPrueba& banco);

}  // namespace marvolen::test
