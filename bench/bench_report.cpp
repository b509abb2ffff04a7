// The report layer: a 1,000-question listing with memos and 100 pictures,
// read from an in-memory dataset and laid out into prepared pages, printed to
// PDF, and the memory the prepared pages hold. No SQLite side: figures only.
//   figure report_prepare_pages_s  seconds to prepare the listing
//   figure report_pdf_pages_s      seconds to print its pages to a PDF file
//   figure report_rss_mb           resident memory the prepared pages add
// and, to show that a picture repeated on every page is kept once, the same
// listing with one picture (loaded anew for every question) on every
// question, at 1,000 and 4,000 questions:
//   figure report_rss_mb_one_picture_1k, report_rss_mb_one_picture_4k

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPrinter>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "toolkit/data/component.h"
#include "toolkit/data/field.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/report/report.h"

namespace {

using bench::Folder;
using bench::Seconds;

constexpr int32_t kQuestions = 1000;
constexpr int32_t kPictures = 100;

double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The questions of the bank in an in-memory dataset: ten topics of three
// levels, question memos of 150 to 500 characters, answers of 50 to 300, and
// the number of a picture on every tenth question (or picture 0 on every
// question).
std::shared_ptr<tk::test::TMemoryTable> QuestionTable(int32_t questions, bool onePicture) {
  auto table = std::make_shared<tk::test::TMemoryTable>();
  table->AddField("TEMA", tk::ftString, 40);
  table->AddField("NIVEL", tk::ftString, 40);
  table->AddField("PREGUNTA", tk::ftMemo);
  table->AddField("RESPUESTA", tk::ftMemo);
  table->AddField("IMAGEN", tk::ftString, 20);
  std::mt19937 random(1000);
  const char* words[] = {"examen",  "pregunta", "respuesta", "según",    "el",       "tema", "cuál",
                         "función", "cálculo",  "nivel",     "describa", "explique", "año"};
  const auto text = [&](size_t length) {
    std::string out;
    while (out.size() < length) out += std::string(words[random() % 13]) + ' ';
    out.pop_back();
    return out;
  };
  for (int32_t i = 0; i < questions; ++i) {
    table->AppendValues({"Tema " + std::to_string(i / 100 + 1),
                         "Nivel " + std::to_string((i / 34) % 3 + 1), text(150 + random() % 350),
                         text(50 + random() % 250),
                         onePicture    ? tk::Variant("0")
                         : i % 10 == 0 ? tk::Variant(std::to_string(i / 10))
                                       : tk::Variant()});
  }
  return table;
}

// The listing of every question with its answer, as the program prints it.
struct TListing {
  explicit TListing(int32_t questions = kQuestions, bool onePicture = false)
      : owner(nullptr),
        data(new tk::test::TMemoryDataSet(&owner, QuestionTable(questions, onePicture))) {
    data->Open();
    for (int32_t i = 0; i < (onePicture ? 1 : kPictures); ++i) {
      QImage picture(800, 600, QImage::Format_RGB32);
      for (int y = 0; y < 600; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < 800; ++x) line[x] = qRgb((x + i * 7) % 256, (y + i * 13) % 256, i);
      }
      pictures.push_back(picture);
    }
    using tk::Mm;
    report.Title = QStringLiteral("Todos los Temas (Preguntas + Respuestas)");
    report.Page.LeftMargin = 200;
    tk::TReportBand* header = report.AddBand(tk::bkPageHeader);
    header->Height = Mm(6.9);
    auto* title = header->Add<tk::TReportLabel>();
    title->Caption = QStringLiteral("Academia de preparación de exámenes");
    title->SetBounds(0, Mm(1.6), 0, Mm(4.0));
    title->FullBandWidth = true;
    title->Stretch = true;
    title->Font.Bold = true;

    tk::TReportBand* topic = report.AddGroupHeader(QStringLiteral("TEMA"));
    topic->Height = Mm(8.5);
    topic->Frame = tk::fsAll;
    topic->ForceNewPage = true;
    auto* topicText = topic->Add<tk::TReportDataText>();
    topicText->FieldName = QStringLiteral("TEMA");
    topicText->SetBounds(Mm(85.2), Mm(2.1), Mm(30), Mm(4.5));
    topicText->AutoSize = true;
    topicText->Font.Size = 9;
    topicText->Font.Bold = true;
    topic->AddChild()->Height = Mm(3.7);

    tk::TReportBand* level = report.AddGroupHeader(QStringLiteral("NIVEL"));
    level->Height = Mm(5.8);
    level->Color = QColor(0xC0, 0xC0, 0xC0);
    level->ReprintOnNewPage = true;
    auto* levelLabel = level->Add<tk::TReportLabel>();
    levelLabel->Caption = QStringLiteral("Nivel:");
    levelLabel->SetBounds(Mm(1.9), Mm(1.1), 0, Mm(4));
    auto* levelText = level->Add<tk::TReportDataText>();
    levelText->FieldName = QStringLiteral("NIVEL");
    levelText->SetBounds(Mm(11.9), Mm(1.1), Mm(60), Mm(4.5));
    levelText->Font.Size = 9;
    levelText->Font.Bold = true;

    tk::TReportBand* detail = report.AddBand(tk::bkDetail);
    detail->Height = Mm(38.9);
    detail->Frame = tk::fsAll;
    auto* picture = detail->Add<tk::TReportPicture>();
    picture->SetBounds(Mm(2.1), Mm(1.6), Mm(35.7), Mm(34.9));
    auto* question = detail->Add<tk::TReportDataText>();
    question->FieldName = QStringLiteral("PREGUNTA");
    question->SetBounds(Mm(43.9), Mm(8.5), Mm(126.5), Mm(27.3));
    question->Stretch = true;
    question->Font.Bold = true;
    detail->BeforePrint = [this, picture, onePicture](tk::TReportBand&, bool&) {
      const tk::TField* name = data->FieldByName("IMAGEN");
      if (name->IsNull()) {
        picture->Clear();
      } else if (onePicture) {
        // A copy of its own, as a picture loaded from its file for the row.
        picture->Picture = pictures[0].copy();
      } else {
        picture->Picture = pictures[static_cast<size_t>(name->AsInteger())];
      }
    };
    tk::TReportBand* answer = detail->AddChild();
    answer->Height = Mm(6.1);
    answer->Frame = tk::fsAll;
    auto* answerLabel = answer->Add<tk::TReportLabel>();
    answerLabel->Caption = QStringLiteral("Respuesta");
    answerLabel->SetBounds(Mm(1.6), Mm(1.1), 0, Mm(4));
    auto* answerText = answer->Add<tk::TReportDataText>();
    answerText->FieldName = QStringLiteral("RESPUESTA");
    answerText->SetBounds(Mm(23.8), Mm(1.1), Mm(150.3), Mm(4.0));
    answerText->Stretch = true;
    answerText->Font.Bold = true;

    tk::TReportBand* footer = report.AddBand(tk::bkPageFooter);
    footer->Height = Mm(4.8);
    auto* footerText = footer->Add<tk::TReportLabel>();
    footerText->Caption = QStringLiteral("Todos los Temas (Preguntas + Respuesta)");
    footerText->SetBounds(Mm(1.3), Mm(0.5), 0, Mm(4));
    footerText->Font.Bold = true;
    auto* page = footer->Add<tk::TReportSystemData>();
    page->Data = tk::sdPageNumber;
    page->Prefix = QStringLiteral("Pág. ");
    page->AlignToBand = true;
    page->Alignment = tk::raCenter;
    page->Top = Mm(0.5);
    auto* stamp = footer->Add<tk::TReportSystemData>();
    stamp->AlignToBand = true;
    stamp->Alignment = tk::raRight;
    stamp->Top = Mm(0.5);
    report.SetDataSet(data);
  }

  tk::TComponent owner;
  tk::test::TMemoryDataSet* data;
  std::vector<QImage> pictures;
  tk::TReport report;
};

// Resident memory before a run, with the memory freed by earlier runs given
// back to the system, so that the growth measured is the run's own.
double ResidentMbBeforeRun() {
  malloc_trim(0);
  return ResidentMb();
}

void BM_ReportPrepare(benchmark::State& state) {
  TListing listing;
  double seconds = 0;
  double residentMb = 0;
  int32_t pageCount = 0;
  for (auto _ : state) {
    const double before = ResidentMbBeforeRun();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<tk::TQRPrinter> pages = listing.report.Prepare();
    seconds += Seconds(start);
    residentMb = std::max(residentMb, ResidentMb() - before);
    pageCount = pages->PageCount();
  }
  state.counters["pages"] = pageCount;
  state.counters["figure_report_prepare_pages_s__s"] =
      seconds / static_cast<double>(state.iterations());
  state.counters["figure_report_rss_mb__MB"] = residentMb;
}
BENCHMARK(BM_ReportPrepare)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportOnePicture(benchmark::State& state) {
  const auto questions = static_cast<int32_t>(state.range(0));
  TListing listing(questions, true);
  double residentMb = 0;
  int32_t pageCount = 0;
  int32_t stored = 0;
  for (auto _ : state) {
    const double before = ResidentMbBeforeRun();
    std::unique_ptr<tk::TQRPrinter> pages = listing.report.Prepare();
    residentMb = std::max(residentMb, ResidentMb() - before);
    pageCount = pages->PageCount();
    stored = pages->Pictures().Count();
  }
  if (stored != 1) {
    state.SkipWithError("the repeated picture was stored more than once");
    return;
  }
  state.counters["pages"] = pageCount;
  state.counters["figure_report_rss_mb_one_picture_" + std::to_string(questions / 1000) + "k__MB"] =
      residentMb;
}
BENCHMARK(BM_ReportOnePicture)
    ->Arg(1000)
    ->Arg(4000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReportPdf(benchmark::State& state) {
  TListing listing;
  std::unique_ptr<tk::TQRPrinter> pages = listing.report.Prepare();
  double seconds = 0;
  for (auto _ : state) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(Folder().File("listado.pdf")));
    const auto start = std::chrono::steady_clock::now();
    pages->Print(printer);
    seconds += Seconds(start);
  }
  state.counters["pages"] = pages->PageCount();
  state.counters["figure_report_pdf_pages_s__s"] =
      seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReportPdf)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
