// Edit masks: the translation of each mask character, the program's masks
// typed key by key with their Text and EditText, and the refused exit.
#include "toolkit/ui/mask_edit.h"

#include <gtest/gtest.h>

#include <memory>

#include "toolkit/ui/form.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

// Compares the Qt mask and both per-position vectors, so a wrong translation and a wrong position
// count each show up.
TEST(EditMaskTest, EachMaskCharacterTranslates) {
  struct Case {
    const char* mask;
    const char* qtMask;
    std::vector<bool> literal;
    std::vector<bool> required;
    bool saveLiterals;
    bool leadingBlanks;
  };
  // The first nine rows take one mask character each. In the later ones the case marks add no
  // position, the backslash row gives the literals "0" and "\" before an optional digit, and "D9"
  // needs an escape because "D" has a meaning in Qt masks. The "99999;0; " row has a space as its
  // blank character.
  const std::vector<Case> cases = {
      {"0", "9;_", {false}, {true}, true, false},
      {"9", "0;_", {false}, {false}, true, false},
      {"#", "#;_", {false}, {false}, true, false},
      {"L", "A;_", {false}, {true}, true, false},
      {"l", "a;_", {false}, {false}, true, false},
      {"A", "N;_", {false}, {true}, true, false},
      {"a", "n;_", {false}, {false}, true, false},
      {"C", "X;_", {false}, {true}, true, false},
      {"c", "x;_", {false}, {false}, true, false},
      {">L<l", ">A<a;_", {false, false}, {true, false}, true, false},
      {"><L", "!A;_", {false}, {true}, true, false},
      {"\\0\\\\9", "\\0\\\\0;_", {true, true, false}, {false, false, false}, true, false},
      {"_9", " 0;_", {true, false}, {false, false}, true, false},
      {"D9", "\\D0;_", {true, false}, {false, false}, true, false},
      {"!99/99/9999;1;_",
       "00/00/0000;_",
       {false, false, true, false, false, true, false, false, false, false},
       std::vector<bool>(10, false),
       true,
       true},
      {"99999;0; ", "00000; ", std::vector<bool>(5, false), std::vector<bool>(5, false), false,
       false},
      {"00:00;0;*",
       "99:99;*",
       {false, false, true, false, false},
       {true, true, false, true, true},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    const TEditMask mask = ParseEditMask(QString::fromUtf8(c.mask));
    EXPECT_EQ(mask.qtMask.toStdString(), c.qtMask);
    EXPECT_EQ(mask.literal, c.literal);
    EXPECT_EQ(mask.required, c.required);
    EXPECT_EQ(mask.saveLiterals, c.saveLiterals);
    EXPECT_EQ(mask.leadingBlanks, c.leadingBlanks);
  }
  // No mask at all, and a mask whose first field is empty, both mean unmasked.
  EXPECT_TRUE(ParseEditMask(QString()).qtMask.isEmpty());
  EXPECT_TRUE(ParseEditMask(QStringLiteral(";1;_")).qtMask.isEmpty());
}

// Shows a form with a masked edit and a plain one, which gives the focus somewhere to go. Both
// edits get the form as parent, so tests hold plain pointers and do not delete them.
class MaskEditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(300, 100);
    edit_ = new TMaskEdit(form_.get());
    edit_->SetName(QStringLiteral("EditFecha"));
    edit_->SetBounds(10, 10, 120, 21);
    other_ = new TEdit(form_.get());
    other_->SetName(QStringLiteral("Other"));
    other_->SetBounds(10, 40, 120, 21);
    test::ShowAndActivate(form_.get());
  }
  std::unique_ptr<TForm> form_;
  TMaskEdit* edit_ = nullptr;
  TEdit* other_ = nullptr;
};

// Types into an emptied edit and compares both views of the result: Text with spaces for blanks,
// EditText with the blank character.
TEST_F(MaskEditWindow, TypedTextGivesTextAndEditText) {
  struct Case {
    const char* mask;
    const char* typed;
    const char* text;
    const char* editText;
  };
  // Typed literals are not needed: "31122099" fills the date across its slashes. Characters that
  // do not fit are dropped, as the "a" in "1a2/0" and the letters in "x-9", and so are digits past
  // the last position, "67" in "1234567".
  const std::vector<Case> cases = {
      {"!99/99/9999;1;_", "", "  /  /    ", "__/__/____"},
      {"!99/99/9999;1;_", "12", "12/  /    ", "12/__/____"},
      {"!99/99/9999;1;_", "31122099", "31/12/2099", "31/12/2099"},
      {"!99/99/9999;1;_", "1a2/0", "12/0 /    ", "12/0_/____"},
      {"99999;0; ", "", "     ", "     "},
      {"99999;0; ", "123", "123  ", "123  "},
      {"99999;0; ", "1234567", "12345", "12345"},
      {"99999;0; ", "x-9", "9    ", "9    "},
      {"00/00;0;_", "1234", "1234", "12/34"},
      {"#999;1;_", "-12", "-12 ", "-12_"},
      {">LL-ll;1;_", "abCD", "AB-CD", "AB-CD"},
      {"<LL;1;_", "XY", "xy", "xy"},
      {"AAaa;1;_", "a1", "a1  ", "a1__"},
      {"CCcc;1;_", "%&", "%&  ", "%&__"},
      {"LL;1;_", "12", "  ", "__"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " typed " + c.typed);
    // The mask comes first because SetText lays the text out by it. Setting an empty text then
    // clears what the previous case typed.
    edit_->SetEditMask(QString::fromUtf8(c.mask));
    edit_->SetText(QString());
    edit_->SetFocus();
    // Puts the cursor at the first position, without a selection, so that typing starts there.
    edit_->home(false);
    test::TypeText(QString::fromUtf8(c.typed));
    EXPECT_EQ(edit_->Text().toStdString(), c.text);
    EXPECT_EQ(edit_->EditText().toStdString(), c.editText);
  }
}

// Feeds SetText the form that Text returns: with literals, entirely blank, padded with spaces, and
// without literals.
TEST_F(MaskEditWindow, TextSetByCodeComesBackUnchanged) {
  struct Case {
    const char* mask;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{"!99/99/9999;1;_", "03/05/2001"},
                                         {"!99/99/9999;1;_", "  /  /    "},
                                         {"99999;0; ", "42   "},
                                         {"00/00;0;_", "0102"}}) {
    SCOPED_TRACE(c.mask);
    edit_->SetEditMask(QString::fromUtf8(c.mask));
    edit_->SetText(QString::fromUtf8(c.text));
    EXPECT_EQ(edit_->Text().toStdString(), c.text);
    // Setting by code must not count as a user's change, or leaving an incomplete edit would be
    // refused.
    EXPECT_FALSE(edit_->Modified());
  }
}

// A changed edit with a required position blank keeps the focus and hands
// the error to the hook; Esc undoes the change and the edit may be left.
TEST_F(MaskEditWindow, IncompleteRequiredPositionsRefuseTheExitUntilEsc) {
  test::RecordingHook hook;
  test::BeepCounter beeps;
  std::vector<std::string> exits;
  edit_->OnExit = [&](TObject*) { exits.push_back("exit"); };
  edit_->SetEditMask(QStringLiteral("00/00/0000;1;_"));
  edit_->SetText(QStringLiteral("01/01/2000"));
  edit_->SetFocus();
  edit_->home(false);
  // Typing at the start overwrites the first digit, 01 to 11, and Backspace at the end blanks the
  // last one. The edit is now both changed and incomplete, the two conditions for a refusal.
  test::TypeText(QStringLiteral("1"));
  edit_->end(false);
  test::PressKey(Qt::Key_Backspace);
  EXPECT_EQ(edit_->EditText(), QStringLiteral("11/01/200_"));
  other_->SetFocus();
  // The focus comes back through a zero timer, so events must run before the checks.
  test::ProcessEvents();
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_EQ(hook.Entries()[0].message, kMaskEditError);
  EXPECT_EQ(hook.Entries()[0].sender, edit_);
  EXPECT_EQ(beeps.Count(), 1);
  EXPECT_TRUE(edit_->hasFocus());
  // A refused exit must not reach OnExit; the handler runs once, after the later successful exit.
  EXPECT_TRUE(exits.empty());
  // Esc brings back the text given to SetText and clears the modified flag, so the second attempt
  // passes and the hook still holds one entry.
  test::PressKey(Qt::Key_Escape);
  EXPECT_EQ(edit_->Text(), QStringLiteral("01/01/2000"));
  other_->SetFocus();
  test::ProcessEvents();
  EXPECT_EQ(hook.Count(), 1);
  EXPECT_TRUE(other_->hasFocus());
  EXPECT_EQ(exits.size(), 1u);
}

// Covers the two ways past the refusal: a changed edit with no required positions, and an
// incomplete one the user has not changed.
TEST_F(MaskEditWindow, OptionalPositionsAndUntouchedEditsLeaveFreely) {
  test::RecordingHook hook;
  edit_->SetEditMask(QStringLiteral("!99/99/9999;1;_"));
  edit_->SetFocus();
  test::TypeText(QStringLiteral("1"));
  other_->SetFocus();
  test::ProcessEvents();
  EXPECT_TRUE(other_->hasFocus());
  edit_->SetEditMask(QStringLiteral("00/00/0000;1;_"));
  // Clears the modified flag as well, so the blank required positions do not hold the focus.
  edit_->SetText(QString());
  edit_->SetFocus();
  other_->SetFocus();
  test::ProcessEvents();
  EXPECT_TRUE(other_->hasFocus());
  EXPECT_EQ(hook.Count(), 0);
  // ValidateEdit looks at completeness alone, so it throws although the exit was allowed.
  EXPECT_THROW(edit_->ValidateEdit(), EDBEditError);
}

}  // namespace
}  // namespace tk
