#pragma once
// Data-aware controls: the field link and the controls that show and edit
// one field of the current record (TDBEdit, TDBMemo, TDBText,
// TDBRadioGroup), and the navigator that moves a dataset.
//
// A control follows its data source through a TFieldDataLink: it shows the
// field of the current record and follows every record, scroll, state and
// layout change. A key that would change the text first asks the link to
// edit (Edit: the data source's AutoEdit may start an edit); while the
// dataset only browses and AutoEdit is off, or the control or the field is
// read-only, the key changes nothing. A character the field cannot hold (a
// letter in a number, a character outside the table's code page) is dropped
// with the beep. The changed text reaches the field when the control is
// left or the record is posted (UpdateRecord); a text the field refuses
// raises EInvalidInput with a Spanish text, leaves the field and the record
// as they were and keeps the focus in the control with its text selected.
// Esc gives back the field's text.
//
// Controls hold UTF-8 (QString); the fields keep their code page.

#include <QGroupBox>
#include <QPointer>
#include <QRadioButton>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/set.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/std_ctrls.h"

namespace tk {

// A text that the field of a data control refuses.
class EInvalidInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts of EInvalidInput ("%s" is the refused text).
inline constexpr const char* kInvalidDate = "\"%s\" no es una fecha válida";
inline constexpr const char* kInvalidTime = "\"%s\" no es una hora válida";
inline constexpr const char* kInvalidInteger = "\"%s\" no es un valor entero válido";
inline constexpr const char* kInvalidFloat = "\"%s\" no es un valor real válido";
inline constexpr const char* kInvalidChars = "\"%s\" contiene caracteres que no se pueden guardar";

// Sets the field's value from text a user typed. A text the field refuses
// (conversion, range or code page) raises EInvalidInput with the catalogue's
// text for the field's type; the field keeps its value.
void SetFieldTextFromInput(TField* field, const std::string& text);

// CR LF (and a lone CR) as one line break, and back.
QString FieldTextToLines(const std::string& text);
std::string LinesToFieldText(const QString& text);

// The link of a control to one field of its data source's dataset.
class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink();

  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(const std::string& name);
  // The field, nullptr while the dataset is closed or has no such field.
  TField* Field() const noexcept { return field_; }
  // The control the dataset's FocusControl puts the focus on.
  TControl* Control() const noexcept { return control_; }
  void SetControl(TControl* control) noexcept { control_ = control; }

  // Whether the field can be changed through this link now.
  bool CanModify() const;
  // Starts an edit through the data source when allowed; true when editing.
  bool Edit();
  // The control's text changed: UpdateRecord will hand it to the field.
  void Modified() noexcept { modified_ = true; }
  bool IsModified() const noexcept { return modified_; }
  // Forgets the control's change and shows the field again.
  void Reset();

  TNotifyEvent OnDataChange;     // show the field's value
  TNotifyEvent OnEditingChange;  // the editing state changed
  TNotifyEvent OnUpdateData;     // write the control's value to the field
  TNotifyEvent OnActiveChange;   // the dataset opened or closed

  // The events of a control that edits the field's text: show is called when
  // the value, the dataset's state or (unless the control holds a change)
  // the editing state changes; write hands the control's value to the field.
  void FollowTextEditor(std::function<void()> show, std::function<void()> write);
  // Drops every event, for a control going away.
  void ClearEvents() noexcept;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField** field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void Notify(const TNotifyEvent& event);

  std::string fieldName_;
  TField* field_ = nullptr;
  TControl* control_ = nullptr;
  bool modified_ = false;
};

// What every control bound to one field offers.
class TFieldControl {
 public:
  virtual ~TFieldControl() = default;
  TDataSource* DataSource() const { return dataLink_.DataSource(); }
  void SetDataSource(TDataSource* source) { dataLink_.SetDataSource(source); }
  const std::string& DataField() const { return dataLink_.FieldName(); }
  void SetDataField(const std::string& name) { dataLink_.SetFieldName(name); }
  TField* Field() const { return dataLink_.Field(); }
  TFieldDataLink& DataLink() { return dataLink_; }
  // Shows the field of the dataset's active record again (a control grid
  // painting another row).
  void ShowField() { dataLink_.Reset(); }

 protected:
  TFieldDataLink dataLink_;
};

class TDBEdit : public TMaskEdit, public TFieldControl {
 public:
  explicit TDBEdit(QWidget* parent);
  ~TDBEdit() override;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  bool WantsDialogKey(uint16_t key) const override;

 protected:
  bool event(QEvent* e) override;
  void FilterKeyChar(QChar& key) override;
  void AfterEnter() override;
  bool BeforeExit() override;

 private:
  void DataChange();
  void UpdateData();
  void ShowText(bool forEditing);
  bool editing_ = false;  // showing the field's edit text with its mask
  bool readOnly_ = false;
  bool settingText_ = false;
  bool shortcut_ = false;  // a Ctrl key is being handled: no character is typed
};

class TDBMemo : public TMemo, public TFieldControl {
 public:
  explicit TDBMemo(QWidget* parent);
  ~TDBMemo() override;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  bool WantsDialogKey(uint16_t key) const override;

 protected:
  bool event(QEvent* e) override;
  void FilterKeyChar(QChar& key) override;
  bool BeforeExit() override;

 private:
  void DataChange();
  void UpdateData();
  bool readOnly_ = false;
  bool settingText_ = false;
  bool shortcut_ = false;  // a Ctrl key is being handled: no character is typed
};

// A label that shows the field's display text.
class TDBText : public TLabel, public TFieldControl {
 public:
  explicit TDBText(QWidget* parent);
  ~TDBText() override;

 private:
  void DataChange();
};

// Radio buttons for the field's values: item i stands for Values()[i] (the
// item's own caption when Values has no entry for it). Choosing an item
// writes its value to the field at once; a field value of no item checks
// none.
class TDBRadioGroup : public TWidget<QGroupBox>, public TFieldControl {
 public:
  explicit TDBRadioGroup(QWidget* parent);
  ~TDBRadioGroup() override;

  QString Caption() const { return title(); }
  void SetCaption(const QString& caption) { setTitle(caption); }
  const QStringList& Items() const { return items_; }
  void SetItems(const QStringList& items);
  const QStringList& Values() const { return values_; }
  void SetValues(const QStringList& values);
  int32_t Columns() const { return columns_; }
  void SetColumns(int32_t columns);
  // The checked item, -1 for none.
  int32_t ItemIndex() const { return itemIndex_; }
  QString Value() const;
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);

  TNotifyEvent OnChange;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString ValueOf(int32_t index) const;
  void Rebuild();
  void PlaceButtons();
  void ShowIndex(int32_t index);
  void ButtonClicked(int32_t index);
  void DataChange();
  void UpdateData();

  QStringList items_;
  QStringList values_;
  std::vector<QRadioButton*> buttons_;
  int32_t columns_ = 1;
  int32_t itemIndex_ = -1;
  bool readOnly_ = false;
};

// ---- Navigator ----------------------------------------------------------------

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
