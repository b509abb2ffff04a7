#pragma once
// TDriver: lets another process (a scripted run of the whole program) drive
// this program's windows by name over a local socket. It is off unless the
// program starts it (the program does so only when an environment variable
// names the socket).
//
// Protocol: one command per line (UTF-8), fields separated by a tab; one
// reply line per command, "ok" or "error", a tab and the answer. Inside a
// field "\\", "\t" and "\n" stand for a backslash, a tab and a line break.
// A path names a control as "Window/Child/..." (objectNames): the first part
// a visible top-level window (or "*" for the active modal window), each next
// part an object found by name anywhere below the one before.
//
//   windows              the visible top-level windows, "name:class[:modal]"
//   modal                the active modal window's name (its class when it
//                        has none), "" when none
//   state PATH           "visible enabled" as two 0/1 digits
//   text PATH            the text a control shows (labels, edits, buttons,
//                        memos, combo boxes, tab captions, window titles)
//   click PATH           clicks the control (buttons through their own click)
//   dclick PATH [X Y]    double-clicks at a point (the centre by default)
//   act PATH             executes an action (TAction) or triggers a menu item
//   type PATH TEXT       focuses the control and types the text as key presses
//   key PATH KEY         presses a key ("Return", "Down", "Ctrl+End" ...);
//                        PATH "-" is the focused control
//   pick PATH ITEM       picks an item of a list or combo box, or the option
//                        of a group of options, by its text
//   tab PATH INDEX       shows a page of a page control as a click on its
//                        tab does (its change event fires)
//   shot FILE            saves the whole screen as a PNG file
//
// Actions that may open a modal window (click, dclick, act, type, key, pick,
// tab) are answered first and run as soon as the event loop is back, so the
// socket keeps being served from inside the modal window's loop; a caller
// asks for the window state with later commands. Unknown commands, paths
// and malformed lines get an "error" reply; nothing a peer sends ends the
// program. Commands the program adds (AddCommand) run in place.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace tk {

// The widget of that objectName: root itself or any widget below it.
QWidget* FindNamedWidget(QObject* root, const QString& name);
// Sends one character to the widget as the key press and release a keyboard
// would (characters outside ASCII with their upper case as key code).
void SendKeyText(QWidget* target, QChar ch);

class TDriver : public QObject {
 public:
  // A program's own command: takes the fields after its name, returns the
  // answer, raises std::exception for an error reply.
  using TCommand = std::function<QString(const QStringList& fields)>;

  explicit TDriver(QObject* parent = nullptr);
  ~TDriver() override;
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // Listens on the local socket of that name (an old socket file left by a
  // killed run is removed first); false, with ErrorString, when it cannot.
  bool Listen(const QString& name);
  QString ErrorString() const { return error_; }

  void AddCommand(const QString& name, TCommand command);

  // Runs one command line and returns its reply line (without the line end).
  QString Answer(const QString& line);

  // The control a path names, nullptr when there is none.
  static QObject* Resolve(const QString& path);

 private:
  void NewConnection();
  void ReadLines(QLocalSocket* socket);

  QLocalServer* server_ = nullptr;
  QString error_;
  std::map<QString, TCommand> commands_;
};

// The driver the environment asks for: when the variable names a socket,
// a driver listening there (owned by the application object), else nullptr.
// A socket that cannot be opened is reported on the standard error stream.
TDriver* StartDriverFromEnvironment(const char* variable);

}  // namespace tk
