/*
 * Sets up the Qt application and stands between Qt and the widgets. Events enter through notify,
 * which offers keys to the forms before their receiver, watches the main form's window state and
 * catches exceptions. A key press goes in turn through F1 help, the dialog buttons, the forms'
 * OnKeyDown and then their OnKeyPress; a step that takes the key ends its way. The pointer behind
 * Instance is set at the start of the constructor and cleared at the end of the destructor.
 */
#include "toolkit/ui/application.h"

#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>

#include <algorithm>

#include "toolkit/ui/button.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/screen.h"

namespace tk {
namespace {

TApplication* theApplication = nullptr;

// Runs inside the base class initialiser, because QApplication reads these variables as it is
// constructed. Returns the same reference it got, since Qt keeps referring to argc afterwards.
int& PrepareEnvironment(int& argc) {
  // The windows are laid out in pixels at 96 logical DPI.
  if (!qEnvironmentVariableIsSet("QT_FONT_DPI")) qputenv("QT_FONT_DPI", "96");
  if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  return argc;
}

// Fusion with the password character the windows show.
class HouseStyle : public QProxyStyle {
 public:
  HouseStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    // With no delay a typed character is masked at once.
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QPalette HousePalette() {
  QPalette palette;
  const QColor face = ColorToQColor(clBtnFace);
  palette.setColor(QPalette::Window, face);
  palette.setColor(QPalette::Button, face);
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, face);
  palette.setColor(QPalette::Highlight, ColorToQColor(clHighlight));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, ColorToQColor(clInfoBk));
  palette.setColor(QPalette::ToolTipText, Qt::black);
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Midlight, face.lighter(110));
  palette.setColor(QPalette::Mid, ColorToQColor(clBtnShadow));
  palette.setColor(QPalette::Dark, ColorToQColor(clBtnShadow));
  palette.setColor(QPalette::Shadow, QColor(64, 64, 64));
  // The roles above were set without a group and so hold for every state; only these three differ
  // on a disabled control.
  palette.setColor(QPalette::Disabled, QPalette::Text, ColorToQColor(clGrayText));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, ColorToQColor(clGrayText));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, ColorToQColor(clGrayText));
  return palette;
}

// The forms a key goes through, outermost first, without the receiver itself.
std::vector<TForm*> PreviewForms(QWidget* receiver) {
  std::vector<TForm*> forms;
  for (QWidget* w = receiver->parentWidget(); w; w = w->parentWidget()) {
    if (auto* form = dynamic_cast<TForm*>(w); form && form->KeyPreview()) forms.push_back(form);
    if (w->isWindow()) break;
  }
  // The walk went from inner to outer: for a control on form B inside form A it collected B, A,
  // which becomes A, B here.
  std::reverse(forms.begin(), forms.end());
  return forms;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(PrepareEnvironment(argc), argv) {
  theApplication = this;
  // With Qt's automatic quit off, a moment without any open window does not end the message loop.
  setQuitOnLastWindowClosed(false);
  setStyle(new HouseStyle);
  setPalette(HousePalette());
  for (const char* family : {"Arial", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma"})
    QFont::insertSubstitution(QString::fromLatin1(family), QStringLiteral("Liberation Sans"));
  setFont(DefaultFont());
  auto* translator = new QTranslator(this);
  // When the translation file cannot be loaded, nothing is installed and Qt's own texts stay
  // untranslated.
  if (translator->load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(translator);
}

// Deletes the adopted forms from the newest back. Each deletion has to take the form out of forms_
// through ForgetForm, or this loop would not move on.
TApplication::~TApplication() {
  while (!forms_.empty()) delete forms_.back();
  Screen().SetCursor(crDefault);
  theApplication = nullptr;
}

TApplication* TApplication::Instance() {
  return theApplication;
}

void TApplication::AdoptForm(TForm* form) {
  forms_.push_back(form);
  // After ForgetForm has cleared the main form, the next form adopted takes its place.
  if (!mainForm_) mainForm_ = form;
}

void TApplication::ForgetForm(TForm* form) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  if (mainForm_ == form) mainForm_ = nullptr;
}

TForm* TApplication::ActiveForm() const {
  return dynamic_cast<TForm*>(activeWindow());
}

void TApplication::ProcessMessages() {
  processEvents(QEventLoop::AllEvents);
}

void TApplication::Run() {
  if (mainForm_ && !terminated_ && !mainForm_->isVisible()) mainForm_->Show();
  if (!terminated_ && mainForm_) exec();
}

void TApplication::Terminate() {
  // Kept as a flag because exit has no effect while no loop is running: when Terminate comes
  // before Run, Run sees the flag and does not enter the loop.
  terminated_ = true;
  exit(0);
}

void TApplication::Minimize() {
  if (mainForm_) mainForm_->SetWindowState(wsMinimized);
}

void TApplication::Restore() {
  if (mainForm_) mainForm_->SetWindowState(wsNormal);
}

void TApplication::Beep() {
  if (beepSink_)
    beepSink_();
  else
    QApplication::beep();
}

bool TApplication::HelpContext(int32_t context) {
  bool callHelp = true;
  bool result = false;
  if (OnHelp) Fire(this, [&] { result = OnHelp(HELP_CONTEXT, context, callHelp); });
  // No viewer for the program's help format exists on this platform: asking
  // for help ends with the program's own OnHelp.
  return result;
}

void TApplication::WatchWindowState(QObject* receiver) {
  if (!mainForm_ || receiver != mainForm_) return;
  const bool minimized = mainForm_->isMinimized();
  // Other state changes arrive here too, and only a change of the minimised flag counts. Going
  // from normal to maximised fires nothing; going from minimised to maximised fires OnRestore.
  if (minimized == minimized_) return;
  minimized_ = minimized;
  if (minimized && OnMinimize) Fire(this, [&] { OnMinimize(this); });
  if (!minimized && OnRestore) Fire(this, [&] { OnRestore(this); });
}

bool TApplication::DialogKey(QWidget* receiver, uint16_t key, Qt::KeyboardModifiers modifiers) {
  if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;
  // A control that wants Enter or Esc for itself keeps it from the buttons.
  if (TControl* focused = ControlOf(receiver); focused && focused->WantsDialogKey(key))
    return false;
  auto* form = dynamic_cast<TForm*>(receiver->window());
  if (!form) return false;
  if (key == VK_RETURN) {
    // A focused button takes Enter before the default button is looked for, so one key press
    // clicks one button.
    if (auto* focusedButton = dynamic_cast<TButton*>(receiver);
        focusedButton && focusedButton->isEnabled()) {
      focusedButton->Click();
      return true;
    }
  }
  // The first match in child order wins. If the only default button is hidden or disabled, Enter
  // is not used up here and goes on to the key previews and the focused control.
  for (QWidget* child : form->findChildren<QWidget*>()) {
    auto* button = dynamic_cast<TButton*>(child);
    if (!button || !button->isVisible() || !button->isEnabled()) continue;
    if ((key == VK_RETURN && button->Default()) || (key == VK_ESCAPE && button->Cancel())) {
      button->Click();
      return true;
    }
  }
  return false;
}

bool TApplication::PreviewKey(QWidget* receiver, QKeyEvent* event) {
  const uint16_t vk = VirtualKeyOf(*event);
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (vk == VK_F1 && modifiers == Qt::NoModifier) {
    int32_t context = 0;
    // Climbs from the receiver to the first context that is not 0. If no parent has one either,
    // help is asked for with 0, and the key is used up all the same.
    for (QWidget* w = receiver; w && context == 0; w = w->parentWidget())
      if (TControl* control = ControlOf(w)) context = control->HelpContext();
    HelpContext(context);
    return true;
  }
  if ((vk == VK_RETURN || vk == VK_ESCAPE) && DialogKey(receiver, vk, modifiers)) return true;
  const std::vector<TForm*> forms = PreviewForms(receiver);
  if (forms.empty()) return false;
  if (vk != 0) {
    for (TForm* form : forms) {
      if (!form->OnKeyDown) continue;
      // Each form starts from the real key code, and only a 0 left by the handler counts: it stops
      // the key before the next form and the control.
      uint16_t key = vk;
      Fire(form, [&] { form->OnKeyDown(form, key, ShiftStateOf(event->modifiers())); });
      if (key == 0) return true;
    }
  }
  const QString text = event->text();
  if (text.isEmpty()) return false;
  // This one variable goes through all the forms, so an inner form sees the character an outer one
  // has put in. A null character swallows the key.
  QChar key = text[0];
  for (TForm* form : forms) {
    if (!form->OnKeyPress) continue;
    Fire(form, [&] { form->OnKeyPress(form, key); });
    if (key.isNull()) return true;
  }
  if (key == text[0]) return false;
  QKeyEvent replaced(QEvent::KeyPress, event->key(), event->modifiers(), QString(key),
                     event->isAutoRepeat());
  // The changed character travels in a new event. It goes to the base class directly, because this
  // class's notify would send it through the previews a second time.
  QApplication::notify(receiver, &replaced);
  return true;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Qt does not support exceptions passing through its event loop, so they have to end here.
  try {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (receiver->isWidgetType() &&
            PreviewKey(static_cast<QWidget*>(receiver), static_cast<QKeyEvent*>(event)))
          return true;
        break;
      case QEvent::KeyRelease:
        if (receiver->isWidgetType()) {
          auto* keyEvent = static_cast<QKeyEvent*>(event);
          const uint16_t vk = VirtualKeyOf(*keyEvent);
          if (vk != 0) {
            for (TForm* form : PreviewForms(static_cast<QWidget*>(receiver))) {
              if (!form->OnKeyUp) continue;
              uint16_t key = vk;
              Fire(form, [&] { form->OnKeyUp(form, key, ShiftStateOf(keyEvent->modifiers())); });
              if (key == 0) return true;
            }
          }
        }
        break;
      case QEvent::WindowStateChange:
        WatchWindowState(receiver);
        break;
      default:
        break;
    }
    return QApplication::notify(receiver, event);
  } catch (...) {
    // From a paint or a focus change the hook runs once the event is over.
    const QEvent::Type type = event->type();
    // Null when the receiver is a plain Qt object.
    TObject* sender = dynamic_cast<TObject*>(receiver);
    if (type == QEvent::Paint || type == QEvent::FocusIn || type == QEvent::FocusOut)
      PassExceptionLater(std::current_exception(), sender);
    else
      PassEscapedException(std::current_exception(), sender);
    return false;
  }
}

}  // namespace tk
