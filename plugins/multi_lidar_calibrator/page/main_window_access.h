#pragma once
// The viewer's main window as the calibration plug-in reaches it: GUI thread only.
class QMainWindow;

// The first top-level widget that is a QMainWindow; null when there is none.
QMainWindow* findMainWindow();
// The main window's "app_quit" property; false without a main window.
bool isAppQuit();
