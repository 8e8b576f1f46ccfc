// alert_server_host: zone alerts for one sensor, served over the alert topic protocol and the JSON API.
//   alert_server_host --sensor 127.0.0.5 --settings zones.json
//   alert_server_host --listen-address 0.0.0.0 --model Fjord       (every address of the host: trusted networks only)
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include <boost/program_options.hpp>

#include "alert_server/host/alert_server_host.h"
#include "alert_server/options_parser.h"

namespace po = boost::program_options;

namespace {
// Set by the signal handler, which may run on any of the program's threads, and read by main's: an atomic, lock-free
// (so safe in a signal handler), not a volatile flag, which orders nothing between threads.
std::atomic<bool> quit{false};
// Set once the host serves; before that (reading and loading the settings) a signal ends the program at once.
std::atomic<bool> serving{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

void onSignal(int sig) {
  if (serving.load()) {
    quit.store(true);
    return;
  }
  static const char text[] = "alert_server_host: stopped while starting\n";
  const ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  // The signal's own action, taken when this handler returns: nothing was served, nothing is left half done.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}  // namespace

int main(int argc, char** argv) {
  solvane::host::HostOptions o;
  o.alert.settings = solvane::host::defaultSettingsPath();
  solvane::vigil::OptionsParser parser(o.alert);
  po::options_description desc("alert_server_host options");
  desc.add_options()("help,h", "this text")
      ("sensor", po::value(&o.sensorHost)->default_value(o.sensorHost), "address of the sensor")
      ("sensor-port", po::value(&o.sensorPort)->default_value(o.sensorPort), "packet stream port of the sensor")
      ("model", po::value(&o.model)->default_value(o.model),
       "sensor model, for its zone limits: \"Crest Span\", \"Crest Span PWR\", \"Crest Lite\" or \"Fjord\"")
      ("force-software-api", po::bool_switch(&o.alert.forceSoftwareApi),
       "accept evaluation field selections on the JSON API whatever the settings say");
  desc.add(parser.desc());
  try {
    po::variables_map vm;
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
    if (vm.count("help")) {
      std::cout << desc << std::endl;
      return 0;
    }
    parser.validate(vm);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A write past a file-size limit fails (EFBIG) and is refused like any other, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    solvane::host::AlertServerHost host(o);
    serving.store(true);
    host.start();
    const std::string address = o.alert.listenAddress.empty() ? "*" : o.alert.listenAddress;
    std::cout << "alert_server_host: topic API on " << address << ":" << o.alert.arventaPort << ", JSON API on "
              << address << ":" << o.alert.jsonPort << ", sensor " << o.sensorHost << ":" << o.sensorPort
              << ", settings " << o.alert.settings << std::endl;
    while (!quit.load()) usleep(50 * 1000);
    host.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "alert_server_host: " << e.what() << std::endl;
    return 1;
  }
}
