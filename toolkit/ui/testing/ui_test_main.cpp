// main() of the window toolkit's tests: the application object lives for the
// whole run, on the offscreen platform unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include "toolkit/ui/application.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  tk::TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
