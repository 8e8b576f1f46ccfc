// GoogleTest main with a QApplication; HOME is a fresh directory so the sensors settings file is private.
#include <cstdlib>
#include <string>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char home[] = "/tmp/scanora-dash-test-XXXXXX";
  if (!::mkdtemp(home)) return 2;
  ::setenv("HOME", home, 1);
  ::unsetenv("XDG_CONFIG_HOME");
  QApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::system((std::string("rm -rf ") + home).c_str());
  return rc;
}
