// GoogleTest main for the calibration tests: HOME in a fresh temporary directory (settings files and the
// default calibration directory never touch the user's), and a Qt application object: a QApplication for the
// widget tests (offscreen, or the display for the tests with a 3-D view), else a QCoreApplication.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#ifdef CALIBRATOR_WIDGET_TESTS
#include <QApplication>
#ifdef CALIBRATOR_VIEW_TESTS
#include <QSurfaceFormat>

#include "QVTKOpenGLNativeWidget.h"
#endif
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
#ifdef CALIBRATOR_WIDGET_TESTS
#ifdef CALIBRATOR_VIEW_TESTS
  // The 3-D view needs a display (xvfb-run); its surface format is set before the application exists.
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
#else
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
