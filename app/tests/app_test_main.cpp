// GoogleTest main with a QApplication for the widget tests. HOME is a fresh directory (settings paths are
// fixed at their first use, so this comes before anything reads them).
#include <cstdlib>
#include <string>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char home[] = "/tmp/scanora-app-test-XXXXXX";
  if (!::mkdtemp(home)) return 2;
  ::setenv("HOME", home, 1);
  ::unsetenv("XDG_CONFIG_HOME");
  QApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::system((std::string("rm -rf ") + home).c_str());
  return rc;
}
