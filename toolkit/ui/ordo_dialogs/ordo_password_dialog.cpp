/*
 * Builds the password window and connects its controls to a model that holds the enable rules and
 * talks to the session. Each text change goes to the model, after which ShowEnables copies the
 * model's answers onto the buttons. The Add, Remove and OK handlers hand the current text to the
 * model before acting on it. Only OKButtonClick sets mrOk, and ShowOrdoPasswordDialog turns that
 * result into true.
 */
#include "toolkit/ui/ordo_dialogs/ordo_password_dialog.h"

#include <memory>

#include "toolkit/ui/ordo_dialogs/password_char_style.h"

namespace tk {

TOrdoPasswordDialog::TOrdoPasswordDialog(QWidget* owner, ordo::TOrdoSession& session)
    : TForm(owner), model_(session) {
  setObjectName("OrdoPasswordDialog");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetCaption("Enter password");
  SetClientSize(273, 132);

  GroupBox1 = new TGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->SetCaption("Password");
  GroupBox1->SetBounds(8, 6, 257, 86);

  // Positions inside the group box are relative to it. The three buttons are 75 wide with gaps of
  // 4 (12, 91, 170), so the last ends at 245, level with the edit's right side (12 + 233).
  Edit = new TEdit(GroupBox1);
  Edit->setObjectName("Edit");
  Edit->SetBounds(12, 22, 233, 23);
  Edit->SetPasswordChar('*');
  UsePasswordCharStyle(*Edit);
  Edit->OnChange = [this](TObject*) { EditChange(); };

  AddButton = new TButton(GroupBox1);
  AddButton->setObjectName("AddButton");
  AddButton->SetCaption("&Add");
  AddButton->SetBounds(12, 52, 75, 25);
  AddButton->OnClick = [this](TObject*) { AddButtonClick(); };

  RemoveButton = new TButton(GroupBox1);
  RemoveButton->setObjectName("RemoveButton");
  RemoveButton->SetCaption("&Remove");
  RemoveButton->SetBounds(91, 52, 75, 25);
  RemoveButton->OnClick = [this](TObject*) { RemoveButtonClick(); };

  RemoveAllButton = new TButton(GroupBox1);
  RemoveAllButton->setObjectName("RemoveAllButton");
  RemoveAllButton->SetCaption("Re&move all");
  RemoveAllButton->SetBounds(170, 52, 75, 25);
  RemoveAllButton->OnClick = [this](TObject*) { RemoveAllButtonClick(); };

  OKButton = new TButton(this);
  OKButton->setObjectName("OKButton");
  OKButton->SetCaption("&OK");
  OKButton->SetDefault(true);
  OKButton->SetBounds(109, 100, 75, 25);
  // The result is set once the password is in the session, so a refused
  // text keeps the window open.
  OKButton->OnClick = [this](TObject*) { OKButtonClick(); };

  CancelButton = new TButton(this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->SetCaption("Cancel");
  CancelButton->SetCancel(true);
  // Closes the window through its modal result alone, so no click handler is needed.
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetBounds(190, 100, 75, 25);

  SetActiveControl(Edit);
  // Brings the buttons in line with the model before the first showing, when no text change has
  // happened yet.
  ShowEnables();
}

void TOrdoPasswordDialog::ShowEnables() {
  AddButton->setEnabled(model_.AddEnabled());
  RemoveButton->setEnabled(model_.RemoveEnabled());
  RemoveAllButton->setEnabled(model_.RemoveAllEnabled());
  OKButton->setEnabled(model_.OKEnabled());
}

void TOrdoPasswordDialog::ClearEdit() {
  Edit->SetText(QString());
  // The model is told directly, so the button states below do not depend on SetText raising
  // OnChange.
  model_.EditChange("");
  ShowEnables();
  Edit->SetFocus();
}

void TOrdoPasswordDialog::EditChange() {
  model_.EditChange(Edit->Text().toStdString());
  ShowEnables();
}

void TOrdoPasswordDialog::AddButtonClick() {
  model_.EditChange(Edit->Text().toStdString());
  // If the model raises here, ClearEdit is skipped and the typed text stays for the user to
  // correct.
  model_.AddButtonClick();
  ClearEdit();
}

void TOrdoPasswordDialog::RemoveButtonClick() {
  model_.EditChange(Edit->Text().toStdString());
  model_.RemoveButtonClick();
  ClearEdit();
}

void TOrdoPasswordDialog::RemoveAllButtonClick() {
  // Takes no text from the edit, and leaves whatever is typed there in place.
  model_.RemoveAllButtonClick();
  Edit->SetFocus();
}

void TOrdoPasswordDialog::OKButtonClick() {
  model_.EditChange(Edit->Text().toStdString());
  model_.OKButtonClick();
  SetModalResult(mrOk);
}

bool ShowOrdoPasswordDialog(ordo::TOrdoSession& session) {
  std::unique_ptr<TOrdoPasswordDialog> dialog(new TOrdoPasswordDialog(nullptr, session));
  dialog->DoCreate();
  // Any result other than mrOk counts as a refusal. The unique_ptr frees the window even when an
  // exception leaves this function.
  return dialog->ShowModal() == mrOk;
}

}  // namespace tk
