// GoogleTest main for the view tests: a QApplication on the offscreen platform, with HOME in a fresh
// temporary directory so settings files never touch the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("scanora-tests"));
  QCoreApplication::setApplicationName(QStringLiteral("view"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
