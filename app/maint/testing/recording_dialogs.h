#pragma once
// A TBackupDialogs that records what the component shows and answers the
// volume prompt from a list (OK once the list is used up, unless told
// otherwise).

#include <deque>
#include <string>
#include <vector>

#include "app/maint/backup_dialogs.h"

namespace marvolen::test {

class TRecordingDialogs final : public TBackupDialogs {
 public:
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  bool ConfirmVolume(const std::string& text) override {
    Prompts.push_back(text);
    if (Answers.empty()) return DefaultAnswer;
    bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void ProcessMessages() override { ++MessageRounds; }

  std::vector<std::string> Errors;
  std::vector<std::string> Prompts;
  std::deque<bool> Answers;
  bool DefaultAnswer = true;
  int MessageRounds = 0;
};

}  // namespace marvolen::test
