// GoogleTest main for the 3-D view tests: HOME in a fresh temporary directory, the VTK surface format set
// before the application exists. Without a display the tests run on the offscreen platform and the ones
// that render skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <cstdlib>

#include "QVTKOpenGLNativeWidget.h"

int main(int argc, char** argv) {
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
