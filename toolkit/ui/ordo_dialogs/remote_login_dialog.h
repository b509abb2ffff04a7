#pragma once
// TRemoteLoginDialog: asks for the user name and password with which a
// remote session logs in to its table server, when the session has no
// OnRemoteLogin handler. It starts with the values the session holds;
// OK hands the typed values back, Cancel (or Esc) declines the login.

#include <string>

#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/label.h"

namespace tk {

class TRemoteLoginDialog : public TForm {
 public:
  TRemoteLoginDialog(QWidget* owner, const std::string& user, const std::string& password);

  std::string UserName() const { return UserNameEdit->Text().toStdString(); }
  std::string Password() const { return PasswordEdit->Text().toStdString(); }

  TLabel* UserNameLabel = nullptr;
  TEdit* UserNameEdit = nullptr;
  TLabel* PasswordLabel = nullptr;
  TEdit* PasswordEdit = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;
};

// Shows the window modally; on OK the typed values replace user and
// password and the answer is True.
bool ShowRemoteLoginDialog(std::string& user, std::string& password);

}  // namespace tk
