// Costs of the window toolkit, on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another:
//  - app_start_ms: a new process makes the application object and shows a
//    form of 40 controls until its first paint (the program must be up in
//    under a second);
//  - form_show_ms: the same form made, shown to its first paint and freed in
//    a running application;
//  - process_messages_us: one ProcessMessages with nothing waiting.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/combo_box.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/memo.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/speed_button.h"

// Runs one binary in two roles, chosen by main from the first argument. As the benchmark runner it
// times three cases; for the start case it spawns itself again with kStartChildFlag and waits for
// one byte on a pipe, which the child writes after its first paint. Parent and child wait on the
// same form class, whose paint handler raises a flag that ends the event loop. The cases sum their
// times and hand the total to SetFigure, which turns it into a mean per iteration.
extern char** environ;

namespace {

constexpr const char* kStartChildFlag = "--ui-start-child";

// A dialog of 40 controls: a data panel of labels, edits and masks, a memo,
// lists, a progress bar, a page control, speed buttons and the buttons row.
class TFortyControls : public tk::TForm {
 public:
  explicit TFortyControls(QWidget* owner) : TForm(owner) {
    SetCaption(QStringLiteral("Cuarenta controles"));
    SetBorderStyle(tk::bsDialog);
    SetPosition(tk::poScreenCenter);
    SetClientSize(640, 480);
    auto* buttons = new tk::TPanel(this);
    buttons->SetHeight(48);
    buttons->SetAlign(tk::alBottom);
    auto* data = new tk::TPanel(this);
    data->SetAlign(tk::alClient);
    data->SetColor(tk::BGR(0xC5BEB6));
    for (int i = 0; i < 8; ++i) {
      auto* label = new tk::TLabel(data);
      // Rows are 26 pixels apart: the last label (i = 7) sits at 10 + 182 = 192 and its edit spans
      // 190 to 211, just clear of the memo at 220.
      label->SetBounds(10, 10 + 26 * i, 10, 10);
      label->SetCaption(QStringLiteral("Campo &%1:").arg(i + 1));
      auto* edit = new tk::TEdit(data);
      edit->SetBounds(90, 8 + 26 * i, 160, 21);
      edit->SetText(QStringLiteral("valor %1").arg(i + 1));
    }
    for (int i = 0; i < 4; ++i) {
      auto* mask = new tk::TMaskEdit(data);
      mask->SetBounds(270, 8 + 26 * i, 100, 21);
      mask->SetEditMask(QStringLiteral("!99/99/9999;1;_"));
    }
    auto* memo = new tk::TMemo(data);
    memo->SetBounds(10, 220, 360, 100);
    memo->SetScrollBars(tk::ssVertical);
    memo->SetText(QStringLiteral("Texto de la pregunta\nRespuesta"));
    auto* list = new tk::TListBox(data);
    list->SetBounds(390, 8, 220, 100);
    list->SetItems({QStringLiteral("Enero"), QStringLiteral("Febrero"), QStringLiteral("Marzo")});
    auto* combo = new tk::TComboBox(data);
    combo->SetBounds(390, 120, 220, 21);
    combo->SetItems({QStringLiteral("Uno"), QStringLiteral("Dos")});
    auto* progress = new tk::TProgressBar(data);
    progress->SetBounds(390, 150, 220, 18);
    progress->SetPosition(40);
    auto* pages = new tk::TPageControl(data);
    pages->SetBounds(390, 180, 220, 140);
    for (int i = 0; i < 3; ++i)
      (new tk::TTabSheet(pages))->SetCaption(QStringLiteral("P%1").arg(i));
    for (int i = 0; i < 6; ++i) {
      auto* speed = new tk::TSpeedButton(data);
      speed->SetBounds(10 + 60 * i, 340, 56, 28);
      speed->SetCaption(QStringLiteral("B%1").arg(i));
      speed->SetGroupIndex(1);
    }
    for (int i = 0; i < 3; ++i) {
      auto* button = new tk::TButton(buttons);
      // With a top of 9 and a height of 30, 9 pixels remain below in the 48-pixel panel.
      button->SetBounds(200 + 110 * i, 9, 100, 30);
      button->SetCaption(QStringLiteral("&Botón %1").arg(i));
    }
    // The flag is raised at every paint and is not lowered again, so each wait for a first paint
    // needs a new form.
    OnPaint = [this](tk::TObject*) { painted = true; };
  }
  bool painted = false;
};

// Shows a new 40-control form, waits for its first paint and frees it.
void ShowFormToFirstPaint() {
  // The form is freed when the function returns, so a caller's timing around the call includes its
  // destruction.
  std::unique_ptr<TFortyControls> form(tk::CreateForm<TFortyControls>(nullptr));
  form->Show();
  while (!form->painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The child process of app_start_ms: says "p" on its standard output at the
// first paint.
int RunStartChild(int argc, char** argv) {
  // Declared before the form so that it is destroyed after it.
  tk::TApplication app(argc, argv);
  std::unique_ptr<TFortyControls> form(tk::CreateForm<TFortyControls>(nullptr));
  form->Show();
  while (!form->painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const char painted = 'p';
  // An unbuffered write reaches the parent at once, before the form and application are torn down.
  return ::write(STDOUT_FILENO, &painted, 1) == 1 ? 0 : 1;
}

// Stores the mean per iteration: a total of 2500 over 10 iterations gives 250. With no iterations
// the counter is left unset, which avoids dividing by zero.
void SetFigure(benchmark::State& state, const char* name, double total) {
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

void BM_AppStart(benchmark::State& state) {
  double totalMs = 0;
  for (auto _ : state) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string self = "/proc/self/exe";
    char* args[] = {self.data(), const_cast<char*>(kStartChildFlag), nullptr};
    // Started just before the spawn, so process creation and program loading count too.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // posix_spawn returns an error number directly. Passing environ hands the child the platform
    // that main selected.
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, args, environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char byte = 0;
    // The parent's write end is closed by now, so a child that dies without painting gives end of
    // file (read returns 0) instead of blocking here.
    const bool painted = ::read(pipeFds[0], &byte, 1) == 1 && byte == 'p';
    // Taken before waitpid, which keeps the child's shutdown out of the figure.
    totalMs += bench::Seconds(start) * 1000.0;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!painted || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child never painted");
      return;
    }
  }
  SetFigure(state, "figure_app_start_ms__ms", totalMs);
}
// Real time is needed because the work happens in another process, outside this one's CPU time.
BENCHMARK(BM_AppStart)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FormShow(benchmark::State& state) {
  ShowFormToFirstPaint();  // fonts and styles are loaded once per process
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ShowFormToFirstPaint();
    totalMs += bench::Seconds(start) * 1000.0;
  }
  SetFigure(state, "figure_form_show_ms__ms", totalMs);
}
BENCHMARK(BM_FormShow)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProcessMessages(benchmark::State& state) {
  // Handles events left pending by earlier cases, so the timed calls start with an empty queue.
  QCoreApplication::processEvents();
  // One clock reading spans the whole loop, since reading it per call would weigh on a figure in
  // microseconds.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) tk::Application()->ProcessMessages();
  SetFigure(state, "figure_process_messages_us__us", bench::Seconds(start) * 1e6);
}
BENCHMARK(BM_ProcessMessages)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before any application object, as Qt reads the variable when one is constructed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Checked before the benchmark library parses the arguments, because it would report this flag
  // as unrecognized and main would return 1.
  if (argc > 1 && std::strcmp(argv[1], kStartChildFlag) == 0) return RunStartChild(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tk::TApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
