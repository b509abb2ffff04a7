#pragma once
// TOrdoPasswordDialog: the window that asks for table passwords when the
// engine opens an encrypted table whose password the session lacks. The
// user types a password (shown as "*"), adds it to the session's list or
// removes it, and confirms with OK; the engine then tries again with the
// session's passwords. Its behaviour is TPasswordDialogModel's (the enable
// rules and the handlers); the window shows the model and forwards the
// edit's changes and the buttons' clicks to it.
//
// Invariants: AddButton and RemoveButton are enabled exactly when the edit
// is not empty; OKButton when the edit is not empty or a password was
// added in this window. A handler that raises (a character the tables'
// code page lacks) leaves the window open with its text.

#include <QString>

#include "engine/dataset/ordo_password_dialog.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/group_box.h"

namespace ordo {
class TOrdoSession;
}

namespace tk {

class TOrdoPasswordDialog : public TForm {
 public:
  TOrdoPasswordDialog(QWidget* owner, ordo::TOrdoSession& session);

  const ordo::TPasswordDialogModel& Model() const { return model_; }

  void EditChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  void OKButtonClick();

  TGroupBox* GroupBox1 = nullptr;
  TEdit* Edit = nullptr;
  TButton* AddButton = nullptr;
  TButton* RemoveButton = nullptr;
  TButton* RemoveAllButton = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;

 private:
  void ShowEnables();
  void ClearEdit();

  ordo::TPasswordDialogModel model_;
};

// Shows the window modally for the session; True when it closed with OK.
bool ShowOrdoPasswordDialog(ordo::TOrdoSession& session);

}  // namespace tk
