/*
 * Routes the session's password and login prompts to replaceable hooks and carries out the button
 * actions of the password window. The two hooks are process-wide and guarded by one mutex, while a
 * model works only on its own session and edit text.
 */
#include "engine/dataset/ordo_password_dialog.h"

#include <mutex>
#include <utility>

#include "engine/dataset/ordo_session.h"

namespace ordo {

namespace {

std::mutex gHookLock;
TPasswordDialogHook gPasswordHook;
TLoginDialogHook gLoginHook;

}  // namespace

TPasswordDialogHook SetPasswordDialogHook(TPasswordDialogHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  return std::exchange(gPasswordHook, std::move(hook));
}

TLoginDialogHook SetLoginDialogHook(TLoginDialogHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  return std::exchange(gLoginHook, std::move(hook));
}

bool PasswordDialog(TOrdoSession& session) {
  TPasswordDialogHook hook;
  {
    // The hook is copied under the lock and called after it is released, so a hook may install
    // another one without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(gHookLock);
    hook = gPasswordHook;
  }
  return hook ? hook(session) : false;
}

bool LoginDialog(std::string& user, std::string& password) {
  TLoginDialogHook hook;
  {
    std::lock_guard<std::mutex> guard(gHookLock);
    hook = gLoginHook;
  }
  return hook ? hook(user, password) : false;
}

void TPasswordDialogModel::AddButtonClick() {
  // If AddPassword raises, the flag and the edit's text stay as they were.
  session_.AddPassword(text_);
  passwordAdded_ = true;
  text_.clear();
}

void TPasswordDialogModel::RemoveButtonClick() {
  session_.RemovePassword(text_);
  text_.clear();
}

void TPasswordDialogModel::RemoveAllButtonClick() {
  session_.RemoveAllPasswords();
}

void TPasswordDialogModel::OKButtonClick() {
  session_.AddPassword(text_);
}

}  // namespace ordo
