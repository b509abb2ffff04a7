/*
 * Lets another process operate the program's windows over a local socket: each line received holds
 * a command and its fields separated by tabs, and gets one line back that starts with "ok" or
 * "error". ReadLines cuts the incoming data into lines; Answer unescapes the fields, finds the
 * target by a path of object names and carries out the command. Clicks, keys and menu actions are
 * checked at once but posted with Later, since they may open a modal window and the reply must not
 * wait until it closes. AddCommand adds the program's own commands to the built-in ones.
 */
#include "toolkit/ui/driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

#include "toolkit/ui/actions.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/tab_sheet.h"

namespace tk {
namespace {

// A peer's line is refused past this length (a runaway peer never makes the
// program hold an unbounded buffer).
constexpr qint64 kMaxLine = 64 * 1024;

// Thrown by the helpers and commands to end a request; Answer catches it and sends its text to the
// peer as the error reply.
class TDriverError : public std::runtime_error {
 public:
  explicit TDriverError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Makes a text fit in one field of a one-line reply: a backslash, tab or line feed becomes two
// characters, and carriage returns are dropped, so a Windows line end reaches the peer as a single
// "\n" mark.
QString Escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar ch : text) {
    if (ch == u'\\')
      out += QStringLiteral("\\\\");
    else if (ch == u'\t')
      out += QStringLiteral("\\t");
    else if (ch == u'\n')
      out += QStringLiteral("\\n");
    else if (ch == u'\r')
      continue;
    else
      out += ch;
  }
  return out;
}

// Reads left to right and consumes each backslash together with the character after it, so two
// backslashes followed by "n" give one backslash and an "n", not a line feed. An unknown pair
// gives its second character, and a lone backslash at the end is kept.
QString Unescape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (ch != u'\\' || i + 1 == text.size()) {
      out += ch;
      continue;
    }
    const QChar next = text[++i];
    if (next == u't')
      out += u'\t';
    else if (next == u'n')
      out += u'\n';
    else
      out += next;
  }
  return out;
}

// "*" stands for the active modal window, which is how a dialog without an object name can be
// reached. Other names match visible windows only, and null means no match.
QWidget* TopLevel(const QString& name) {
  if (name == QStringLiteral("*")) return QApplication::activeModalWidget();
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == name) return widget;
  return nullptr;
}

// As Resolve, but never returns null: a path that leads nowhere, or to an object that is no widget
// such as an action, throws.
QWidget* WidgetAt(const QString& path) {
  QObject* found = TDriver::Resolve(path);
  auto* widget = found && found->isWidgetType() ? static_cast<QWidget*>(found) : nullptr;
  if (!widget) throw TDriverError(QStringLiteral("no control \"%1\"").arg(path));
  return widget;
}

// The count leaves out the command itself, which Answer has already taken off the list.
void Need(const QStringList& fields, qsizetype count) {
  if (fields.size() < count) throw TDriverError(QStringLiteral("missing fields"));
}

// Runs the action once the event loop is back (after the reply went out).
void Later(QObject* target, std::function<void()> action) {
  // The target is the timer's context object, so an action whose target is destroyed before the
  // timer fires is not run.
  QTimer::singleShot(0, target, std::move(action));
}

// Sends left-button events straight to the widget, without moving the real pointer; the point is
// in the widget's own coordinates.
void SendMouse(QWidget* widget, QPoint at, bool twice) {
  const QPointF local(at);
  const QPointF global(widget->mapToGlobal(at));
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  if (!twice) return;
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
}

// Focuses the control and returns where its keys go: the control, or the
// part of it that takes the focus for it (a grid's view, a box's edit).
QWidget* FocusTarget(QWidget* widget) {
  widget->setFocus(Qt::OtherFocusReason);
  // Setting the focus can fail, for example in an inactive window. Focus found elsewhere is then
  // ignored and the keys go to the widget itself.
  QWidget* focused = QApplication::focusWidget();
  if (focused && (focused == widget || widget->isAncestorOf(focused))) return focused;
  return widget;
}

// The first type that matches decides, so the order matters: a label or edit that is itself a
// window answers its text, and the window title is used only for windows that none of the earlier
// types fit. An object of no known type answers its "text" property, which is empty if it has
// none.
QString TextOf(QObject* object) {
  if (auto* panel = dynamic_cast<TPanel*>(object)) return panel->Caption();
  if (auto* sheet = dynamic_cast<TTabSheet*>(object)) return sheet->Caption();
  if (auto* action = dynamic_cast<TAction*>(object)) return action->Caption();
  if (auto* item = dynamic_cast<TMenuItem*>(object)) return item->Caption();
  if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(object)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(object)) return memo->toPlainText();
  if (auto* rich = qobject_cast<QTextEdit*>(object)) return rich->toPlainText();
  if (auto* combo = qobject_cast<QComboBox*>(object)) return combo->currentText();
  if (auto* list = qobject_cast<QListWidget*>(object))
    return list->currentItem() ? list->currentItem()->text() : QString();
  if (auto* tabs = qobject_cast<QTabWidget*>(object))
    return tabs->currentIndex() < 0 ? QString() : tabs->tabText(tabs->currentIndex());
  if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->isWindow())
    return widget->windowTitle();
  return object->property("text").toString();
}

}  // namespace

// Checks the root itself before its descendants at any depth; a null root or an unknown name gives
// null.
QWidget* FindNamedWidget(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name && root->isWidgetType()) return static_cast<QWidget*>(root);
  return root->findChild<QWidget*>(name, Qt::FindChildrenRecursively);
}

// Sends a press and a release that carry the character as text. Qt's key codes for letters are
// those of the capitals, so "a" and "A" both send key 65 and only the text tells them apart.
void SendKeyText(QWidget* target, QChar ch) {
  const int key = ch.unicode() < 128 && !ch.isLetter() ? static_cast<int>(ch.unicode())
                                                       : static_cast<int>(ch.toUpper().unicode());
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
  QApplication::sendEvent(target, &release);
}

TDriver::TDriver(QObject* parent) : QObject(parent) {}

TDriver::~TDriver() = default;

// Replaces the server of an earlier call. On failure the error text is copied before the server is
// deleted, and false is returned with no server left.
bool TDriver::Listen(const QString& name) {
  delete server_;
  server_ = new QLocalServer(this);
  // Has to be set before listen, which applies it; it limits connections to the user who runs the
  // program.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left behind by a program that crashed would make listen fail on Unix.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    error_ = server_->errorString();
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { NewConnection(); });
  return true;
}

void TDriver::AddCommand(const QString& name, TCommand command) {
  commands_[name] = std::move(command);
}

// The first part names a top-level window and each later part is searched at any depth below the
// object found so far, so a path may skip levels in between. An empty part, as in "a//b" or after
// a final slash, gives null.
QObject* TDriver::Resolve(const QString& path) {
  const QStringList parts = path.split(u'/');
  if (parts.isEmpty() || parts.front().isEmpty()) return nullptr;
  QObject* current = TopLevel(parts.front());
  for (qsizetype i = 1; current && i < parts.size(); ++i) {
    if (parts[i].isEmpty()) return nullptr;
    current = current->findChild<QObject*>(parts[i], Qt::FindChildrenRecursively);
  }
  return current;
}

void TDriver::NewConnection() {
  // Takes all waiting connections, not just one. Each socket deletes itself once its peer
  // disconnects.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadLines(socket); });
  }
}

void TDriver::ReadLines(QLocalSocket* socket) {
  const QPointer<QLocalSocket> alive(socket);
  while (alive && socket->canReadLine()) {
    // One byte more than the limit leaves room for the line feed, so a line of exactly kMaxLine
    // bytes is still accepted. A result without a final line feed was cut short by the limit.
    const QByteArray raw = socket->readLine(kMaxLine + 1);
    QString reply;
    if (!raw.endsWith('\n'))
      reply = QStringLiteral("error\tline too long");
    else
      reply = Answer(QString::fromUtf8(raw.chopped(1)));
    socket->write(reply.toUtf8() + '\n');
    socket->flush();
  }
  // Here the peer has sent more than the limit with no line end in sight, so it is disconnected
  // instead of being buffered further.
  if (alive && !socket->canReadLine() && socket->bytesAvailable() > kMaxLine) {
    socket->write("error\tline too long\n");
    socket->disconnectFromServer();
  }
}

QString TDriver::Answer(const QString& line) {
  // Split before unescaping, so that a tab written as "\t" inside a field stays part of that
  // field.
  QStringList fields = line.split(u'\t');
  for (QString& field : fields) field = Unescape(field);
  // There is a first field even for an empty line, because splitting an empty string gives one
  // empty part.
  const QString command = fields.takeFirst();
  try {
    QString answer;
    if (command == QStringLiteral("windows")) {
      QStringList names;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        QString entry = widget->objectName() + u':' + widget->metaObject()->className();
        if (widget->isModal()) entry += QStringLiteral(":modal");
        names << Escape(entry);
      }
      // Returns directly because each entry is already escaped; the common exit below would escape
      // the tabs between the entries as well.
      return QStringLiteral("ok\t") + names.join(u'\t');
    }
    if (command == QStringLiteral("modal")) {
      // With no modal window open the answer stays empty and the reply is still "ok".
      QWidget* modal = QApplication::activeModalWidget();
      // A window without a name (a standard dialog) answers its class.
      if (modal)
        answer = modal->objectName().isEmpty()
                     ? QString::fromLatin1(modal->metaObject()->className())
                     : modal->objectName();
    } else if (command == QStringLiteral("state")) {
      Need(fields, 1);
      QWidget* widget = WidgetAt(fields[0]);
      // Two digits, visible then enabled: "1 0" is a control that shows but is disabled.
      answer = QString::number(widget->isVisible() ? 1 : 0) + u' ' +
               QString::number(widget->isEnabled() ? 1 : 0);
    } else if (command == QStringLiteral("text")) {
      Need(fields, 1);
      QObject* object = Resolve(fields[0]);
      if (!object) throw TDriverError(QStringLiteral("no control \"%1\"").arg(fields[0]));
      answer = TextOf(object);
    } else if (command == QStringLiteral("click")) {
      Need(fields, 1);
      QPointer<QWidget> widget = WidgetAt(fields[0]);
      // Tested before the action is posted, so the peer learns of it in the reply; after that the
      // click can no longer report an error.
      if (!widget->isVisible() || !widget->isEnabled())
        throw TDriverError(QStringLiteral("\"%1\" is hidden or disabled").arg(fields[0]));
      Later(widget, [widget] {
        if (auto* button = qobject_cast<QAbstractButton*>(widget.data()))
          button->click();
        else
          SendMouse(widget, widget->rect().center(), false);
      });
    } else if (command == QStringLiteral("dclick")) {
      Need(fields, 1);
      QPointer<QWidget> widget = WidgetAt(fields[0]);
      QPoint at = widget->rect().center();
      // The point is optional and counts only when both coordinates are given; otherwise the
      // centre is used. It must be numeric and inside the widget.
      if (fields.size() >= 3) {
        bool okX = false;
        bool okY = false;
        at = QPoint(fields[1].toInt(&okX), fields[2].toInt(&okY));
        if (!okX || !okY || !widget->rect().contains(at))
          throw TDriverError(QStringLiteral("bad point"));
      }
      Later(widget, [widget, at] {
        if (widget) SendMouse(widget, at, true);
      });
    } else if (command == QStringLiteral("act")) {
      Need(fields, 1);
      // An unknown path gives a null object, both casts then give null, and the peer gets the "no
      // action" error.
      QPointer<QObject> object = Resolve(fields[0]);
      auto* action = dynamic_cast<TAction*>(object.data());
      auto* item = dynamic_cast<TMenuItem*>(object.data());
      if (!action && !item) throw TDriverError(QStringLiteral("no action \"%1\"").arg(fields[0]));
      if (action && !action->Enabled())
        throw TDriverError(QStringLiteral("\"%1\" is disabled").arg(fields[0]));
      if (item && !item->Enabled())
        throw TDriverError(QStringLiteral("\"%1\" is disabled").arg(fields[0]));
      Later(object, [object] {
        if (auto* a = dynamic_cast<TAction*>(object.data()))
          a->Execute();
        else if (auto* m = dynamic_cast<TMenuItem*>(object.data()))
          m->Click();
      });
    } else if (command == QStringLiteral("type")) {
      Need(fields, 2);
      QPointer<QWidget> widget = WidgetAt(fields[0]);
      Later(widget, [widget, text = fields[1]] {
        if (!widget) return;
        // The target is chosen once, so the rest of the text does not follow if a key moves the
        // focus. Typing stops if the target is destroyed on the way, as when a key closes its
        // window.
        QPointer<QWidget> target = FocusTarget(widget);
        for (QChar ch : text) {
          if (!target) return;
          SendKeyText(target, ch);
        }
      });
    } else if (command == QStringLiteral("key")) {
      Need(fields, 2);
      const QKeySequence sequence = QKeySequence::fromString(fields[1]);
      // Only the first combination of the sequence is used: "Ctrl+K, Ctrl+C" would send just
      // Ctrl+K.
      if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown)
        throw TDriverError(QStringLiteral("unknown key \"%1\"").arg(fields[1]));
      // "-" means whichever control has the focus at this moment.
      QPointer<QWidget> widget =
          fields[0] == QStringLiteral("-") ? QApplication::focusWidget() : WidgetAt(fields[0]);
      if (!widget) throw TDriverError(QStringLiteral("no control has the focus"));
      const QKeyCombination combination = sequence[0];
      Later(widget, [widget, combination] {
        if (!widget) return;
        QPointer<QWidget> target = FocusTarget(widget);
        // Unlike in SendKeyText, the event carries modifiers but no text, which suits keys such as
        // Return or the arrows.
        QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
        QApplication::sendEvent(target, &press);
        // The press may have destroyed the target, for example by closing its dialog, so the
        // release is sent only if it is still there.
        if (!target) return;
        QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
        QApplication::sendEvent(target, &release);
      });
    } else if (command == QStringLiteral("pick")) {
      Need(fields, 2);
      QWidget* widget = WidgetAt(fields[0]);
      if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Looked up now and not in the posted action, so an unknown item can still be reported as
        // an error.
        const int index = combo->findText(fields[1]);
        if (index < 0) throw TDriverError(QStringLiteral("no item \"%1\"").arg(fields[1]));
        QPointer<QComboBox> alive(combo);
        Later(combo, [alive, index] {
          if (!alive) return;
          alive->setCurrentIndex(index);
          // Qt emits activated only when the user makes the choice, not for setCurrentIndex, so it
          // is emitted by hand for handlers that listen to it.
          emit alive->activated(index);
        });
      } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        const QList<QListWidgetItem*> items = list->findItems(fields[1], Qt::MatchExactly);
        if (items.isEmpty()) throw TDriverError(QStringLiteral("no item \"%1\"").arg(fields[1]));
        list->setCurrentItem(items.front());
      } else {
        // A group of options: the option of that caption is clicked.
        QPointer<QAbstractButton> option;
        // The accelerator mark is removed before comparing, so an option captioned "&Alta" is
        // picked as "Alta".
        for (QRadioButton* button : widget->findChildren<QRadioButton*>())
          if (QString(button->text()).remove(u'&') == fields[1]) option = button;
        if (!option) throw TDriverError(QStringLiteral("no item \"%1\"").arg(fields[1]));
        Later(option, [option] {
          if (option) option->click();
        });
      }
    } else if (command == QStringLiteral("tab")) {
      Need(fields, 2);
      auto* tabs = qobject_cast<QTabWidget*>(WidgetAt(fields[0]));
      bool ok = false;
      const int index = fields[1].toInt(&ok);
      // Pages count from 0. A widget that is no tab control, text that is no number and an index
      // out of range all give the same error.
      if (!tabs || !ok || index < 0 || index >= tabs->count())
        throw TDriverError(QStringLiteral("no page %1").arg(fields[1]));
      QPointer<QTabWidget> alive(tabs);
      // As a click on its tab: the page control's change event fires.
      Later(tabs, [alive, index] {
        if (alive) alive->setCurrentIndex(index);
      });
    } else if (command == QStringLiteral("shot")) {
      Need(fields, 1);
      // Lets pending repaints happen before the picture is taken, while holding back user input
      // that could change the windows.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) throw TDriverError(QStringLiteral("no screen"));
      // Creates the picture's folder if needed, since saving does not; a relative path counts from
      // the current folder.
      QDir().mkpath(QFileInfo(fields[0]).absolutePath());
      if (!screen->grabWindow(0).save(fields[0], "PNG"))
        throw TDriverError(QStringLiteral("cannot write \"%1\"").arg(fields[0]));
    } else if (auto own = commands_.find(command); own != commands_.end()) {
      // Reached only when no built-in command has the name, so a command added under a built-in
      // name is not called. It receives the unescaped fields without the command name, and its
      // result is escaped below.
      answer = own->second(fields);
    } else {
      throw TDriverError(QStringLiteral("unknown command \"%1\"").arg(command));
    }
    return QStringLiteral("ok\t") + Escape(answer);
  } catch (const std::exception& e) {
    // Catches exceptions from added commands too, if they derive from std::exception, so the peer
    // gets an answer and the program goes on.
    return QStringLiteral("error\t") + Escape(QString::fromUtf8(e.what()));
  }
}

// Returns null when the variable is unset or empty, when no application object exists yet, or when
// listening fails. A driver that starts belongs to the application object, which deletes it at the
// end.
TDriver* StartDriverFromEnvironment(const char* variable) {
  const QString name = qEnvironmentVariable(variable);
  if (name.isEmpty() || !QCoreApplication::instance()) return nullptr;
  auto* driver = new TDriver(QCoreApplication::instance());
  if (!driver->Listen(name)) {
    std::fprintf(stderr, "driver: cannot listen on %s: %s\n", name.toLocal8Bit().constData(),
                 driver->ErrorString().toLocal8Bit().constData());
    delete driver;
    return nullptr;
  }
  return driver;
}

}  // namespace tk
