// The program's printouts over its own tables, on the offscreen platform.
// An exam of 120 questions (20 pages of six framed question bands), half of
// them with a picture of their own, a JPEG of about 1 MB, printed by a new
// exam report window each time from TblExamen:
//   figure exam_report_first_page_ms    from the start of a preview run to
//                                       its first page being available
//   figure exam_report_prepare_20p_ms   a whole run into prepared pages
//   figure exam_report_pdf_20p_ms       printing the prepared pages to PDF
//   figure exam_report_pages_bytes      what the prepared pages hold: their
//                                       pictures (kept at box resolution)
//                                       and their items and texts
// and the listing of every question with its answer over 10^4 questions
// (ten topics of three levels, one question in ten with a picture from a
// set of ten), started as the program starts it (ListaPreg opened, ordered,
// shown, closed):
//   figure listing_prepare_10k_ms
// No SQLite side: figures only. The machine is shared: figures are noisy.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "app/core/modulo_datos.h"
#include "app/print/impri_listados.h"
#include "app/print/imprime_examen.h"
#include "app/print/testing/banco_informes.h"
#include "bench/bench_support.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/report/report.h"

namespace {

using bench::Check;
using bench::RunCase;
using bench::Seconds;
using marvolen::test::TBancoInformes;
using marvolen::test::TImagenPrueba;
using marvolen::test::TPreguntaPrueba;

constexpr int32_t kPreguntasExamen = 120;
constexpr int32_t kPreguntasListado = 10000;

double Ms(std::chrono::steady_clock::time_point start) {
  return Seconds(start) * 1000.0;
}

// Processor time of the whole process (every thread), in milliseconds: the
// work a run costs whatever the load of the machine makes of its wall time.
double Cpu_Ms() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return (uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1000.0 +
         (uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1000.0;
}

// A photograph-like picture of about 1 MB as a JPEG: smooth colours with
// grain, different for each seed.
void Escribir_Foto(const QString& ruta, uint32_t semilla) {
  QImage foto(1600, 1200, QImage::Format_RGB32);
  std::mt19937 azar(semilla);
  for (int y = 0; y < foto.height(); ++y) {
    auto* linea = reinterpret_cast<QRgb*>(foto.scanLine(y));
    for (int x = 0; x < foto.width(); ++x) {
      const int grano = static_cast<int>(azar() % 48);
      linea[x] = qRgb((x / 7 + static_cast<int>(semilla) * 31 + grano) % 256, (y / 5 + grano) % 256,
                      ((x + y) / 11 + grano) % 256);
    }
  }
  if (!foto.save(ruta, "JPG", 88)) throw std::runtime_error("cannot write a picture");
}

// A question of three to five lines, about one question band high.
QString Enunciado(int32_t n) {
  QString texto = QStringLiteral("Pregunta %1. ").arg(n);
  for (int32_t i = 0; i < 3 + n % 3; ++i)
    texto += QStringLiteral("Explique el cálculo del área de la figura y razone cada paso. ");
  return texto;
}

// The program folder with the exam and the bank written once for the run.
struct TEntorno {
  TEntorno() {
    const QString imagenes = QString::fromStdString(banco.Carpeta()) + QStringLiteral("Imagenes/");
    std::vector<TPreguntaPrueba> examen;
    qint64 bytes = 0;
    for (int32_t n = 1; n <= kPreguntasExamen; ++n) {
      TPreguntaPrueba p{QStringLiteral("Geometría"),
                        QStringLiteral("Medio"),
                        Enunciado(n),
                        QStringLiteral("Respuesta %1").arg(n),
                        TImagenPrueba::Ninguna,
                        1,
                        2};
      examen.push_back(p);
    }
    banco.Escribir_Examen(examen, QStringLiteral("Examen de Geometría — 2º curso"),
                          QStringLiteral("Conteste en la hoja de respuestas"));
    // Every other question gets its own photograph.
    ordo::TOrdoTable* tabla = banco.Datos().Datos().TablaExamen;
    tabla->Open();
    int32_t n = 0;
    for (tabla->First(); !tabla->Eof(); tabla->Next()) {
      if (n % 2 == 0) {
        const QString nombre = QStringLiteral("foto%1.jpg").arg(n);
        Escribir_Foto(imagenes + nombre, static_cast<uint32_t>(n));
        bytes += QFileInfo(imagenes + nombre).size();
        tabla->Edit();
        tabla->FieldByName("IMAGEN")->SetAsString(nombre.toStdString());
        tabla->FieldByName("CAMINO")->SetAsString("Imagenes/");
        tabla->Post();
      }
      ++n;
    }
    tabla->Close();
    mediaFotoBytes = static_cast<double>(bytes) / (kPreguntasExamen / 2);

    std::vector<TPreguntaPrueba> preguntas;
    for (int32_t i = 0; i < kPreguntasListado; ++i) {
      TPreguntaPrueba p{QStringLiteral("Tema %1").arg(i % 10 + 1),
                        QStringLiteral("Nivel %1").arg(i % 3 + 1),
                        Enunciado(i),
                        QStringLiteral("La respuesta de la pregunta %1.").arg(i),
                        TImagenPrueba::Ninguna,
                        i % 10 + 1,
                        i % 3 + 1};
      preguntas.push_back(p);
    }
    banco.Escribir_Preguntas(preguntas);
    ordo::TOrdoTable* lista = banco.Datos().Datos().TablaPreguntas;
    lista->Open();
    int32_t i = 0;
    for (lista->First(); !lista->Eof(); lista->Next(), ++i) {
      if (i % 10 != 0) continue;
      lista->Edit();
      lista->FieldByName("IMAGEN")->SetAsString("foto" + std::to_string((i / 10) % 10 * 2) +
                                                ".jpg");
      lista->FieldByName("CAMINO")->SetAsString("Imagenes/");
      lista->Post();
    }
    lista->Close();
  }

  TBancoInformes banco;
  double mediaFotoBytes = 0;
};

TEntorno& Entorno() {
  static TEntorno entorno;
  return entorno;
}

// The exam table open in its print order, as exam building leaves it.
struct TExamenAbierto {
  TExamenAbierto() : tabla((Entorno(), marvolen::FormDatos->TblExamen)) {
    tabla->Open();
    tabla->SetIndexName("Orden_Indice");
  }
  ~TExamenAbierto() { tabla->Close(); }
  ordo::TOrdoTable* tabla;
};

int64_t Bytes_Paginas(const tk::TQRPrinter& paginas) {
  int64_t bytes = 0;
  for (const QImage& imagen : paginas.Pictures().Images()) bytes += imagen.sizeInBytes();
  for (const tk::TPreparedPage& pagina : paginas.Pages()) {
    bytes += static_cast<int64_t>(pagina.Items.capacity() * sizeof(tk::TPreparedItem));
    for (const tk::TPreparedItem& item : pagina.Items)
      bytes += static_cast<int64_t>(item.Text.capacity() * sizeof(QChar));
  }
  return bytes;
}

void BM_ExamReportFirstPage(benchmark::State& state) {
  RunCase(state, [&] {
    TExamenAbierto abierto;
    double total = 0;
    for (auto _ : state) {
      // A new report window each time, as each print action makes one.
      marvolen::TFormImprimeExamen ventana;
      std::chrono::steady_clock::time_point inicio;
      double primera = -1;
      ventana.QrImprimeExamen.OnPreview = [&](tk::TQRPrinter* paginas) {
        paginas->OnPageAvailable = [&, paginas](int32_t numero) {
          if (numero == 1 && primera < 0) primera = Ms(inicio);
          if (paginas->State() != tk::psBusy) paginas->deleteLater();
        };
      };
      inicio = std::chrono::steady_clock::now();
      ventana.QrImprimeExamen.Preview();
      Check(primera >= 0, "no first page");
      total += primera;
    }
    state.counters["figure_exam_report_first_page_ms__ms"] =
        total / static_cast<double>(state.iterations());
  });
}
BENCHMARK(BM_ExamReportFirstPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExamReportPrepare(benchmark::State& state) {
  RunCase(state, [&] {
    TExamenAbierto abierto;
    double total = 0;
    int32_t paginas = 0;
    int64_t bytes = 0;
    double totalCpu = 0;
    for (auto _ : state) {
      marvolen::TFormImprimeExamen ventana;
      const double cpu = Cpu_Ms();
      const auto inicio = std::chrono::steady_clock::now();
      std::unique_ptr<tk::TQRPrinter> preparadas = ventana.QrImprimeExamen.Prepare();
      total += Ms(inicio);
      totalCpu += Cpu_Ms() - cpu;
      paginas = preparadas->PageCount();
      bytes = Bytes_Paginas(*preparadas);
      Check(preparadas->Pictures().Count() == kPreguntasExamen / 2, "pictures lost");
    }
    Check(paginas == 20, "the exam is not 20 pages");
    state.counters["pages"] = paginas;
    state.counters["picture_file_bytes"] = Entorno().mediaFotoBytes;
    state.counters["cpu_ms"] = totalCpu / static_cast<double>(state.iterations());
    state.counters["figure_exam_report_prepare_20p_ms__ms"] =
        total / static_cast<double>(state.iterations());
    state.counters["figure_exam_report_pages_bytes__bytes"] = static_cast<double>(bytes);
  });
}
BENCHMARK(BM_ExamReportPrepare)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExamReportPdf(benchmark::State& state) {
  RunCase(state, [&] {
    TExamenAbierto abierto;
    marvolen::TFormImprimeExamen ventana;
    std::unique_ptr<tk::TQRPrinter> preparadas = ventana.QrImprimeExamen.Prepare();
    double total = 0;
    for (auto _ : state) {
      QPrinter impresora(QPrinter::HighResolution);
      impresora.setOutputFormat(QPrinter::PdfFormat);
      impresora.setOutputFileName(QString::fromStdString(bench::Folder().File("examen.pdf")));
      const auto inicio = std::chrono::steady_clock::now();
      preparadas->Print(impresora);
      total += Ms(inicio);
    }
    state.counters["pdf_bytes"] = static_cast<double>(
        QFileInfo(QString::fromStdString(bench::Folder().File("examen.pdf"))).size());
    state.counters["figure_exam_report_pdf_20p_ms__ms"] =
        total / static_cast<double>(state.iterations());
  });
}
BENCHMARK(BM_ExamReportPdf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingPrepare(benchmark::State& state) {
  RunCase(state, [&] {
    Entorno();
    double total = 0;
    int32_t paginas = 0;
    for (auto _ : state) {
      const auto inicio = std::chrono::steady_clock::now();
      marvolen::Imprimir_Listado(
          marvolen::TListadoPreguntas::TodosPR, QString(),
          [&](tk::TReport& informe) { paginas = informe.Prepare()->PageCount(); });
      total += Ms(inicio);
    }
    state.counters["pages"] = paginas;
    state.counters["figure_listing_prepare_10k_ms__ms"] =
        total / static_cast<double>(state.iterations());
  });
}
BENCHMARK(BM_ListingPrepare)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
