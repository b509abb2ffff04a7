#pragma once
// The navigator: a row of buttons that move and edit a dataset.

#include <QStringList>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <functional>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/set.h"
#include "toolkit/ui/control.h"

namespace tk {

enum TNavigateBtn : uint8_t {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh
};
using TButtonSet = TSet<TNavigateBtn>;
inline constexpr int32_t kNavigateButtonCount = 10;

using TNavClickEvent = std::function<void(TObject* sender, TNavigateBtn button)>;

// A row of buttons that move and edit a dataset. The visible buttons share
// the width; a button is enabled when its action makes sense now (First and
// Prior off at the beginning, Next and Last at the end, the edit buttons by
// CanModify and the state). OnClick runs after the button's action. The
// delete button asks "¿Borrar registro?" first (Sí / No, No by default) while
// ConfirmDelete is on, and deletes nothing on "No".
class TDBNavigator : public TWidget<QWidget> {
 public:
  explicit TDBNavigator(QWidget* parent);
  ~TDBNavigator() override;

  TDataSource* DataSource() const { return dataLink_.DataSource(); }
  void SetDataSource(TDataSource* source);
  TButtonSet VisibleButtons() const { return visibleButtons_; }
  void SetVisibleButtons(TButtonSet buttons);
  // One hint per button, in button order; missing entries keep the default.
  void SetHints(const QStringList& hints);
  QString ButtonHint(TNavigateBtn button) const;
  // Whether the delete button asks "¿Borrar registro?" first (on by default).
  bool ConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool confirm) { confirmDelete_ = confirm; }
  // The button's widget (named after the button: "First", "Prior", ...).
  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }
  // Runs the button's action, then OnClick.
  void BtnClick(TNavigateBtn button);

  TNavClickEvent OnClick;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TNavLink : public TDataLink {
   public:
    explicit TNavLink(TDBNavigator* owner) : owner_(owner) {}

   protected:
    void ActiveChanged() override { owner_->UpdateButtons(); }
    void DataSetChanged() override { owner_->UpdateButtons(); }
    void EditingChanged() override { owner_->UpdateButtons(); }

   private:
    TDBNavigator* owner_;
  };
  void PlaceButtons();
  void UpdateButtons();
  // Asks before a delete; true for "Sí".
  bool AskDelete();

  TNavLink dataLink_{this};
  std::array<QToolButton*, kNavigateButtonCount> buttons_{};
  TButtonSet visibleButtons_;
  bool confirmDelete_ = true;
};

}  // namespace tk
