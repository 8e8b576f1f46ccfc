#pragma once
// Start-up pieces of the viewer program: quit signals, data path, logging, high-DPI decision, settings
// version gate and style-sheet loading.
#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <string>
#include <vector>

class QCoreApplication;
class QSettings;
class QSocketNotifier;

namespace scanora_app {

// Installs one handler for every signal of the list. The handler only writes a byte to a self-pipe, so it
// is safe to run at any moment; the quit notifier turns that byte into a quit of the event loop.
void catchSignals(const std::vector<int>& quitSignals);
// Watches the self-pipe on the application's thread; a byte read quits the event loop with code 0.
// Signals that arrived before this call are dropped.
QSocketNotifier* installQuitNotifier(QCoreApplication* app);

// HOME, or the user's home directory from the password database when HOME is unset or empty.
std::string homeDirectory();
// The home directory followed by "/.config/"; printed as "Scanora Data Path:<path>".
std::string defaultScanoraDataPath();

// Fetches the program logger, prints the data path, creates it or loads the logging properties from it.
void setupLogging();
// Forwards Qt's own messages to the logging library.
void installQtMessageHandler();

// True when a screen side is longer than 3000 pixels.
bool highDpiWanted(const QList<QSize>& screenSizes);
// Looks at the screens through a short-lived GUI application (given a copy of the arguments) and, before
// the real application object exists, switches high-DPI scaling on when a screen needs it. Returns whether
// it did.
bool decideHighDpi(int argc, char** argv);

// Clears the sensors settings file unless its "version" is 2; the returned object stays open.
std::unique_ptr<QSettings> gateSensorsSettingsVersion();

// A style sheet by its name below the program ("/qss/scanora.qss"): the file beside the program when
// it is a regular file, else the embedded one. Latin-1 text up to the first NUL byte.
QString readStyleSheet(const QString& name);

}  // namespace scanora_app
