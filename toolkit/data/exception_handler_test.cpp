/*
 * Tests delivery to an installed handler, swapping handlers, the default output on stderr and the
 * containment of a handler that throws. The hook is shared by the whole process, so the fixture
 * empties it before each test and puts the earlier handler back afterwards.
 */
#include "toolkit/data/exception_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "toolkit/data/component.h"
#include "toolkit/data/database_error.h"

namespace tk {
namespace {

// Restores whatever handler was installed before the test.
class ExceptionHandler : public ::testing::Test {
 protected:
  void TearDown() override { SetExceptionHandler(std::move(saved_)); }
  // GoogleTest builds a new fixture for each test, so this initializer clears the hook before the
  // body runs and keeps what was there.
  TExceptionHandler saved_ = SetExceptionHandler(nullptr);
};

TEST_F(ExceptionHandler, InstalledHandlerReceivesTheExceptionAndSender) {
  std::string seen;
  TObject* seenSender = nullptr;
  SetExceptionHandler([&](std::exception_ptr error, TObject* sender) {
    seen = DescribeException(error);
    seenSender = sender;
  });
  TComponent sender(nullptr);
  try {
    DatabaseErrorFmt("Field '%s' not found", {"CODIGO"});
  } catch (...) {
    HandleCurrentException(&sender);
  }
  EXPECT_EQ(seen, "Field 'CODIGO' not found");
  EXPECT_EQ(seenSender, &sender);
}

TEST_F(ExceptionHandler, SetReturnsThePreviousHandlerAndEmptyRestoresTheDefault) {
  int calls = 0;
  SetExceptionHandler([&](std::exception_ptr, TObject*) { ++calls; });
  TExceptionHandler previous = SetExceptionHandler(nullptr);
  ASSERT_TRUE(previous);
  EXPECT_FALSE(GetExceptionHandler());
  testing::internal::CaptureStderr();
  HandleException(std::make_exception_ptr(std::runtime_error("disk full")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "disk full\n");
  EXPECT_EQ(calls, 0);
  // Calling the returned handler directly shows that it is the counting one: calls goes from 0 to
  // 1, though the exception above went to the default.
  previous(nullptr, nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(ExceptionHandler, DefaultNamesTheComponentAndStaysSilentForAbort) {
  TComponent sender(nullptr);
  sender.SetName("TblTemas");
  testing::internal::CaptureStderr();
  HandleException(std::make_exception_ptr(EDatabaseError("Record not found")), &sender);
  HandleException(std::make_exception_ptr(EAbort()), &sender);
  // An int is no std::exception, so it gets the fixed text. With EAbort silent, three calls print
  // two lines.
  HandleException(std::make_exception_ptr(42), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TblTemas: Record not found\nUnknown exception\n");
}

// HandleException is noexcept, so an escaping exception would end the process. Only the handler's
// message is expected; "first" does not appear.
TEST_F(ExceptionHandler, AThrowingHandlerNeverLetsItsExceptionEscape) {
  SetExceptionHandler(
      [](std::exception_ptr, TObject*) { throw std::logic_error("handler broke"); });
  testing::internal::CaptureStderr();
  HandleException(std::make_exception_ptr(std::runtime_error("first")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "handler broke\n");
}

}  // namespace
}  // namespace tk
