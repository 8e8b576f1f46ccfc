// GoogleTest main for the calibration tests: HOME in a fresh temporary directory (settings files and the
// default calibration directory never touch the user's), and a Qt application object: a QApplication on the
// offscreen platform for the widget tests, else a QCoreApplication.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#ifdef CALIBRATOR_WIDGET_TESTS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
#ifdef CALIBRATOR_WIDGET_TESTS
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
