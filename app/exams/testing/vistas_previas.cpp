/*
 * Opens, reads, prints and closes preview windows without the test's help, and reads back the
 * resulting PDFs. A 5 ms timer calls Revisar, which looks for an open preview, waits for its
 * report to finish, hands it to Leer and then clicks it closed. Leer adds one entry to vistas_ per
 * preview, and the size of vistas_ picks the next name in pdfs_, so names are used up in the order
 * the previews appear. The free functions below work either on the prepared pages or, through
 * pdftotext and pdftoppm, on the printed file.
 */
#include "app/exams/testing/vistas_previas.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/print/form_qrep_preview.h"
#include "app/print/testing/preview_abierto.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report.h"
#include "toolkit/report/testing/report_test_support.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen::test {

namespace {

// Failures are recorded with EXPECT, so the test goes on and the caller gets whatever output there
// was, possibly none.
QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  EXPECT_TRUE(proceso.waitForFinished(60000)) << programa.toStdString();
  EXPECT_EQ(proceso.exitCode(), 0)
      << programa.toStdString() << ": " << proceso.readAllStandardError().toStdString();
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

QWidget* Control(QWidget* form, const char* nombre) {
  return tk::test::FindControl<QWidget>(form, QString::fromLatin1(nombre));
}

}  // namespace

QString Sin_Blancos(QString texto) {
  return texto.remove(QRegularExpression(QStringLiteral("\\s")));
}

std::vector<TBandaPregunta> Bandas(const tk::TQRPrinter& paginas) {
  std::vector<TBandaPregunta> bandas;
  for (int32_t p = 0; p < paginas.PageCount(); ++p) {
    // Texts are gathered page by page, so a label is matched only with the two texts that follow
    // it on its own page.
    std::vector<tk::TPreparedItem> textos;
    for (const tk::TPreparedItem& item : tk::test::Items(paginas, p, tk::ikText))
      if (item.Band == tk::bkDetail) textos.push_back(item);
    // Writing the bound as i + 2 < size keeps it correct for fewer than two texts, where size - 2
    // would wrap round. With label, "1", text, label, "2", text, the match at 0 moves i to 2, the
    // loop's own step makes it 3, and the second label is found there.
    for (size_t i = 0; i + 2 < textos.size(); ++i) {
      if (textos[i].Text != QStringLiteral("Pregunta Nº:")) continue;
      bandas.push_back({p, textos[i + 1].Text, textos[i + 2].Text, textos[i + 2]});
      i += 2;
    }
  }
  return bandas;
}

TVistasPrevias::TVistasPrevias(std::vector<QString> pdfs) : pdfs_(std::move(pdfs)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Revisar(); });
  timer_.start(5);
}

TVistasPrevias::~TVistasPrevias() {
  // Stopped first, so that no tick can enter Revisar while the last preview is being let go.
  timer_.stop();
  Soltar_Preview();
}

QString TVistasPrevias::Pdf(const QString& nombre) {
  return tk::test::ArtefactPath(nombre + QStringLiteral(".pdf"));
}

void TVistasPrevias::Revisar() {
  if (ocupado_) return;  // printing lets the timer through
  TFormQRepPreview* abierto = Preview_Abierto();
  if (!abierto || !abierto->Pages()) {
    esperas_ = 0;
    return;
  }
  TFormQRepPreview* form = Preview_Terminado();
  if (!form) {
    // Counts the ticks that found a preview open but unfinished; 4000 of them at 5 ms are about 20
    // seconds at the least.
    if (++esperas_ < 4000) return;
    ADD_FAILURE() << "the report was never finished";
    Soltar_Preview();
    return;
  }
  ocupado_ = true;
  esperas_ = 0;
  // Becomes null if the form is destroyed during Leer or the click, hence the test before each
  // later use.
  QPointer<TFormQRepPreview> vivo(form);
  // Also guards the index into pdfs_ in Leer: with two names given, a third preview stops here.
  if (vistas_.size() >= pdfs_.size()) {
    ADD_FAILURE() << "an unexpected preview: " << form->Pages()->Title().toStdString();
    Soltar_Preview();
  } else {
    Leer(form);
    if (vivo) tk::test::ClickOn(Control(vivo, "BtnCerrar"));
    if (vivo && vivo->isVisible()) {
      ADD_FAILURE() << "Cerrar left the preview open";
      Soltar_Preview();
    }
  }
  ocupado_ = false;
}

void TVistasPrevias::Leer(TFormQRepPreview* form) {
  tk::test::WaitUntilActive(form);
  const tk::TQRPrinter& paginas = *form->Pages();
  TVista vista;
  vista.Titulo = paginas.Title();
  vista.Paginas = paginas.PageCount();
  vista.Bandas = Bandas(paginas);
  vista.Textos = Textos_Preview(form);
  for (int32_t p = 0; p < paginas.PageCount(); ++p)
    for (const tk::TPreparedItem& item : tk::test::Items(paginas, p, tk::ikPicture))
      vista.Imagenes.emplace_back(p, item);
  vista.Modo = Modo_Actual;
  vista.ModoAnterior = Modo_Anterior;
  // Runs before the view is stored and before printing, so what Durante writes into it is kept.
  if (Durante) Durante(vista);
  const QString nombre = pdfs_[vistas_.size()];
  tk::test::Screenshot(nombre + QStringLiteral("_preview"));
  // Printed from the preview, as the user prints it.
  QFile::remove(Pdf(nombre));
  // Format and file name must be in place before the click on BtnPrint, which starts the printing.
  form->Report->Printer().setOutputFormat(QPrinter::PdfFormat);
  form->Report->Printer().setOutputFileName(Pdf(nombre));
  tk::test::ClickOn(Control(form, "BtnPrint"));
  vistas_.push_back(std::move(vista));
}

QString Texto_Pdf(const QString& nombre) {
  // The final "-" sends the text to standard output, which Ejecutar returns.
  return Ejecutar(QStringLiteral("pdftotext"),
                  {QStringLiteral("-layout"), TVistasPrevias::Pdf(nombre), QStringLiteral("-")});
}

QImage Pagina_Pdf(const QString& nombre, int32_t pagina) {
  const QString png = tk::test::ArtefactPath(nombre + QStringLiteral("-p%1").arg(pagina));
  // Equal -f and -l pick a single page, and -singlefile keeps pdftoppm from adding a page number
  // of its own. It does add ".png", so the name is passed without it: page 2 of "examen" ends up
  // in "examen-p2.png".
  Ejecutar(QStringLiteral("pdftoppm"),
           {"-r", "72", "-png", "-f", QString::number(pagina), "-l", QString::number(pagina),
            "-singlefile", TVistasPrevias::Pdf(nombre), png});
  return QImage(png + QStringLiteral(".png"));
}

int32_t Pt(int32_t decimas) {
  // An inch is 254 tenths of a millimetre and 72 points. Adding 0.5 before the cast rounds lengths
  // from zero up to the nearest point: 2100 gives 595.28 and so 595.
  return static_cast<int32_t>(decimas * 72.0 / 254.0 + 0.5);
}

std::vector<QString> Del_Uno(size_t n) {
  std::vector<QString> numeros;
  for (size_t i = 1; i <= n; ++i) numeros.push_back(QString::number(i));
  return numeros;
}

std::vector<QString> Numeros(const TVista& vista) {
  std::vector<QString> numeros;
  for (const TBandaPregunta& b : vista.Bandas) numeros.push_back(b.Numero);
  return numeros;
}

std::vector<std::vector<std::string>> Examen_En_Orden(TBancoPrueba& banco) {
  std::vector<std::vector<std::string>> filas;
  const std::vector<std::string> campos = {"INDICE", "IMAGEN", "RESPUESTA", "PREGUNTA"};
  for (const std::string& f : banco.Filas("Examen", campos)) {
    std::vector<std::string> fila;
    size_t desde = 0;
    // Only the first three fields are cut at a bar, which is why PREGUNTA comes last in campos:
    // "3|x|1|a|b" gives "3", "x", "1" and "a|b".
    for (size_t c = 0; c + 1 < campos.size(); ++c) {
      const size_t barra = f.find('|', desde);
      fila.push_back(f.substr(desde, barra - desde));
      desde = barra + 1;
    }
    fila.push_back(f.substr(desde));  // the question may hold anything
    filas.push_back(std::move(fila));
  }
  // Compared as numbers, since as text "10" would come before "9"; rows with the same INDICE keep
  // the order Filas gave them.
  std::stable_sort(filas.begin(), filas.end(),
                   [](const auto& a, const auto& b) { return std::stol(a[0]) < std::stol(b[0]); });
  return filas;
}

}  // namespace marvolen::test
