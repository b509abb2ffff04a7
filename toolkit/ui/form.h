#pragma once
// TForm: a window of the program, or a page embedded in another window when it
// is given a parent. Forms are made with CreateForm<T>(owner): the subclass
// constructor builds the controls, then OnCreate runs.
//
// Sizes: ClientWidth/ClientHeight are the area the controls live in (below the
// menu bar); Width/Height add the nominal frame of the border style (none for
// an embedded form), so a window keeps the same outer size on every window
// manager.
//
// Modal use: ShowModal runs its own event loop until ModalResult is not mrNone
// and the close query allows it; a button's ModalResult is put on the form
// before its OnClick runs, the close box gives mrCancel. Enter clicks the
// focused button, or else the default button; Esc clicks the cancel button
// (see TApplication). With KeyPreview the form's key events see the keys of
// its controls first.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "toolkit/ui/control.h"

class QEventLoop;

namespace tk {

class TMainMenu;

enum class TBorderStyle : uint8_t {
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin
};
using enum TBorderStyle;

enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = uint8_t;

enum class TPosition : uint8_t { poDesigned, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
using enum TPosition;

enum class TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
using enum TWindowState;

enum class TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
using enum TCloseAction;

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

class TForm : public TWidget<QWidget> {
 public:
  // owner: the widget whose window this one belongs to (freed with it), or
  // nullptr for a form the application owns.
  explicit TForm(QWidget* owner = nullptr);
  ~TForm() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

  int32_t Left() const override;
  int32_t Top() const override;
  int32_t Width() const override;
  int32_t Height() const override;
  int32_t ClientWidth() const override;
  int32_t ClientHeight() const override;
  void SetClientWidth(int32_t width);
  void SetClientHeight(int32_t height);
  void SetClientSize(int32_t width, int32_t height);

  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons icons);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool preview) { keyPreview_ = preview; }
  bool Scaled() const { return scaled_; }
  void SetScaled(bool scaled) { scaled_ = scaled; }

  // Embeds the form in a parent control (a page), or makes it a window again.
  void SetParent(QWidget* parent) override;

  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* menu);

  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result);
  // Shows the form modally and returns its modal result.
  TModalResult ShowModal();
  bool Modal() const { return modal_; }
  // Shows the form without waiting.
  void Show();
  void Hide();
  void SetVisible(bool visible) override;
  // Asks the form to close: a modal form ends with mrCancel, any other closes
  // when OnCloseQuery allows it, then as OnClose's action says.
  void Close();
  // OnCloseQuery's answer (true when none is set).
  bool CloseQuery();
  // Frees the form from the event loop, once the current event is done.
  void Release();

  // The control inside the form that has or last had the focus.
  QWidget* ActiveControl() const;
  void SetActiveControl(QWidget* control);
  // The component (control or other object) of that name inside the form.
  QObject* FindComponent(const QString& name) const;

  // Runs OnCreate (CreateForm calls it once the constructor is done).
  void DoCreate();

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnPaint;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  QPoint ChildOrigin() const override;
  QRect AlignRect() const override;
  void PlaceWidget(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void ScaleSelf(int32_t multiplier, int32_t divisor) override;

 private:
  struct FrameSize {
    int32_t border;
    int32_t caption;
  };
  FrameSize Frame() const;
  int32_t MenuHeight() const;
  void ApplyWindowFlags();
  void ApplyFixedSize();
  void ResizeWidget(int32_t width, int32_t height);
  void PlaceMenu();
  void PlaceForShow();
  bool DoCloseAction(bool modalClose);
  void SchedulePaintEvent();

  TBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TPosition position_ = poDesigned;
  bool keyPreview_ = false;
  bool scaled_ = true;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool paintPending_ = false;
  bool created_ = false;
  bool embedded_ = false;
  QEventLoop* loop_ = nullptr;
  TMainMenu* menu_ = nullptr;
  QPointer<QWidget> lastFocus_;
  QPointer<QObject> watchedWindow_;
};

// Makes a form: its constructor builds it, then OnCreate runs. Without an
// owner widget the application owns the form (the first one so made becomes
// the main form) and frees it at its end.
template <class T, class... Args>
T* CreateForm(QWidget* owner, Args&&... args);

void AdoptApplicationForm(TForm* form);

template <class T, class... Args>
T* CreateForm(QWidget* owner, Args&&... args) {
  T* form = new T(owner, std::forward<Args>(args)...);
  if (!owner) AdoptApplicationForm(form);
  form->DoCreate();
  return form;
}

}  // namespace tk
