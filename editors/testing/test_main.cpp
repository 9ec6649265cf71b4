// The console tests' main: one application object for every test, on Qt's offscreen platform
// unless QT_QPA_PLATFORM names another (xcb under Xvfb, to watch them), with settings of the
// tests' own so that no test reads or changes the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  // The daemons and tools the tests start are found beside the test program when CTest has not
  // said where they are (absolute: a daemon runs its transport commands from "/").
  if (qEnvironmentVariableIsEmpty("ORVEX_TEST_BIN_DIR")) {
    qputenv("ORVEX_TEST_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
