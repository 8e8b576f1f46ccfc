#pragma once
// The first window: a frameless dialog with a loading bar. It builds the main window, owns it, and hands
// over to it 1500 ms after it is shown.
#include <QDialog>

#include "app/plugin_manager.h"
#include "components/view/style_manager.h"

class MainWindow;

namespace Ui {
class SplashDialog;
}

class SplashDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHandOverMs = 1500;

  SplashDialog(const PluginManager& host, const StyleManager& styles, QWidget* parent);
  ~SplashDialog() override;

  MainWindow* mainWindow() const { return mainWindow_; }
  const PluginManager& pluginHost() const { return pluginManager_; }

  // Centres the widget horizontally in the dialog, keeping its y.
  void centerItemHorizontally(QWidget* widget);
  // Places the widget's centre on the primary screen's centre.
  static void centerOnPrimaryScreen(QWidget* widget);

 public slots:
  void stopSplashScreen();
  void Close();

 private:
  Ui::SplashDialog* ui;
  PluginManager pluginManager_;
  StyleManager styleManager_;
  MainWindow* mainWindow_ = nullptr;
};
