#pragma once
// TApplication: the program's Qt application object. It sets the look every
// window is drawn with (Fusion style, a fixed palette, Liberation Sans in place
// of Arial and the old sans-serif fonts, 96 logical DPI, Qt's Spanish texts),
// is the last net for exceptions escaping an event, and routes keys the way
// the windows expect: F1 asks for help with the focused control's help
// context; Enter and Esc reach a form's default and cancel buttons before the
// focused control; forms with KeyPreview see their controls' keys first.
// Forms it owns are freed with it; the first such form is the main form, and
// the message loop ends when the main form closes.

#include <QApplication>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

#include "toolkit/ui/control.h"

class QKeyEvent;

namespace tk {

class TForm;

inline constexpr uint16_t HELP_CONTEXT = 1;

using THelpEvent = std::function<bool(uint16_t command, int32_t data, bool& callHelp)>;

class TApplication : public QApplication, public TObject {
 public:
  // Sets QT_FONT_DPI=96 before Qt starts, unless the caller set it.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  static TApplication* Instance();

  bool notify(QObject* receiver, QEvent* event) override;

  // Lets every waiting message through, user input included.
  void ProcessMessages();
  // Runs the message loop until the main form closes or Terminate is called.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }

  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }
  // The form of the active window, or nullptr.
  TForm* ActiveForm() const;

  QString Title() const { return applicationDisplayName(); }
  void SetTitle(const QString& title) { setApplicationDisplayName(title); }
  QString HelpFile() const { return helpFile_; }
  void SetHelpFile(const QString& file) { helpFile_ = file; }

  void Minimize();
  void Restore();

  // Sounds the beep through the installed sink (the system beep by default).
  void Beep();
  void SetBeepSink(std::function<void()> sink) { beepSink_ = std::move(sink); }

  // Asks for help: OnHelp decides (a false callHelp stops it); then the help
  // viewer, when there is one, shows the context.
  bool HelpContext(int32_t context);

  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  THelpEvent OnHelp;

  // Forms made without an owner widget.
  void AdoptForm(TForm* form);
  void ForgetForm(TForm* form);

 private:
  bool PreviewKey(QWidget* receiver, QKeyEvent* event);
  bool DialogKey(QWidget* receiver, uint16_t key, Qt::KeyboardModifiers modifiers);
  void WatchWindowState(QObject* receiver);

  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
  std::vector<TForm*> forms_;
  QString helpFile_;
  std::function<void()> beepSink_;
  bool minimized_ = false;
};

// The application object (nullptr before it is made).
inline TApplication* Application() {
  return TApplication::Instance();
}

}  // namespace tk
