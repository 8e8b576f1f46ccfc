/*
 * Shows a frameless start dialog while the main window already exists, hidden, behind it. The
 * constructor copies both managers into members, builds the main window from those copies and
 * starts a one-shot timer, whose slot closes the dialog and shows the main window.
 */
#include "app/splash_dialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/main_window.h"
#include "ui_splash_dialog.h"

SplashDialog::SplashDialog(const PluginManager& host, const StyleManager& styles, QWidget* parent)
    : QDialog(parent), ui(new Ui::SplashDialog) {
  ui->setupUi(this);
  setStyleSheet("QDialog {background-image:url(:/images/background-image.svg); border:none}");
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  centerOnPrimaryScreen(this);
  ui->loading->load(QStringLiteral(":/images/LoadingBar.svg"));
  pluginManager_ = host;
  styleManager_ = styles;
  // It has no parent, so the destructor must delete it.
  mainWindow_ = new MainWindow(pluginManager_, styleManager_, nullptr);
  QTimer::singleShot(kHandOverMs, this, &SplashDialog::stopSplashScreen);
  connect(ui->quit_button, &QPushButton::clicked, this, &SplashDialog::Close);
}

SplashDialog::~SplashDialog() {
  delete ui;
  delete mainWindow_;
  mainWindow_ = nullptr;
}

void SplashDialog::centerOnPrimaryScreen(QWidget* widget) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect g = widget->geometry();
  g.moveCenter(screen->geometry().center());
  widget->move(g.topLeft());
}

void SplashDialog::centerItemHorizontally(QWidget* widget) {
  widget->move(width() / 2 - widget->width() / 2, widget->y());
}

// Closing only hides the dialog here; it must stay alive, because its destructor destroys the main
// window.
void SplashDialog::stopSplashScreen() {
  close();
  centerOnPrimaryScreen(mainWindow_);
  mainWindow_->show();
}

void SplashDialog::Close() { close(); }
