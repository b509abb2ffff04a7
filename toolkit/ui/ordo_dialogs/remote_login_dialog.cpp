/*
 * Builds the login window in code and runs it once per call. ShowRemoteLoginDialog hands the
 * caller's strings to the constructor, which fills the edits from them, and reads the edits back
 * after OK. The strings are written on that path alone, so any other modal result leaves them as
 * they were. The buttons need no click handlers: their modal results become the answer of
 * ShowModal.
 */
#include "toolkit/ui/ordo_dialogs/remote_login_dialog.h"

#include <memory>

#include "toolkit/ui/ordo_dialogs/password_char_style.h"

namespace tk {

TRemoteLoginDialog::TRemoteLoginDialog(QWidget* owner, const std::string& user,
                                       const std::string& password)
    : TForm(owner) {
  setObjectName("RemoteLoginDialog");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetCaption("Remote login");
  SetClientSize(273, 112);

  UserNameLabel = new TLabel(this);
  UserNameLabel->setObjectName("UserNameLabel");
  UserNameLabel->SetCaption("User name:");
  UserNameLabel->SetBounds(8, 15, 80, 15);

  UserNameEdit = new TEdit(this);
  UserNameEdit->setObjectName("UserNameEdit");
  UserNameEdit->SetBounds(92, 11, 173, 23);
  UserNameEdit->SetText(QString::fromStdString(user));

  PasswordLabel = new TLabel(this);
  PasswordLabel->setObjectName("PasswordLabel");
  PasswordLabel->SetCaption("Password:");
  PasswordLabel->SetBounds(8, 47, 80, 15);

  PasswordEdit = new TEdit(this);
  PasswordEdit->setObjectName("PasswordEdit");
  PasswordEdit->SetBounds(92, 43, 173, 23);
  PasswordEdit->SetPasswordChar('*');
  UsePasswordCharStyle(*PasswordEdit);
  PasswordEdit->SetText(QString::fromStdString(password));

  OKButton = new TButton(this);
  OKButton->setObjectName("OKButton");
  OKButton->SetCaption("OK");
  OKButton->SetDefault(true);
  OKButton->SetModalResult(mrOk);
  OKButton->SetBounds(109, 79, 75, 25);

  CancelButton = new TButton(this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->SetCaption("Cancel");
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  // The buttons end flush with the edits: 190 + 75 = 92 + 173 = 265, which leaves 8 of the 273
  // client width.
  CancelButton->SetBounds(190, 79, 75, 25);

  // Typing starts at the first value likely to be missing: the user name when it is empty,
  // otherwise the password, even if one is already filled in.
  SetActiveControl(user.empty() ? UserNameEdit : PasswordEdit);
}

bool ShowRemoteLoginDialog(std::string& user, std::string& password) {
  // The window has no owner, so this pointer deletes it on both returns; the typed values must be
  // copied out before that.
  std::unique_ptr<TRemoteLoginDialog> dialog(new TRemoteLoginDialog(nullptr, user, password));
  dialog->DoCreate();
  if (dialog->ShowModal() != mrOk) return false;
  user = dialog->UserName();
  password = dialog->Password();
  return true;
}

}  // namespace tk
