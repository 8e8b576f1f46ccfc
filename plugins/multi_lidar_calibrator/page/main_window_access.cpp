/*
 * Scans the application's top-level widgets anew on each call, so no pointer to the main window is
 * kept.
 */
#include "plugins/multi_lidar_calibrator/page/main_window_access.h"

#include <QApplication>
#include <QMainWindow>
#include <QVariant>

QMainWindow* findMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w)) return m;
  return nullptr;
}

bool isAppQuit() {
  QMainWindow* m = findMainWindow();
  return m && m->property("app_quit").toBool();
}
