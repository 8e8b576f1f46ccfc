#pragma once
// Options of the alert application and their command-line parser.
//
//   Options options{4142, 4143, "zones.json", false, "127.0.0.1"};   // the program's defaults
//   OptionsParser parser(options);
//   boost::program_options::variables_map vm;
//   store(parse_command_line(argc, argv, parser.desc()), vm);
//   notify(vm);                                                       // values land in `options`
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace solvane {
namespace vigil {

struct Options {
  unsigned int arventaPort = 0;  // topic server
  unsigned int jsonPort = 0;     // JSON API server
  std::string settings;          // zone settings file
  bool forceSoftwareApi = false; // accept "select_evaluation_field" whatever the settings say
  // Address both servers listen on; empty: every local address.
  std::string listenAddress = "127.0.0.1";
  // Clients each server serves at once; one more is refused with a log line.
  unsigned int maxConnections = 64;
  // Milliseconds a client may take to send a whole message once it has begun one. With a limit, when every
  // place is taken a client makes room for a new one: from the peer address holding the most connections,
  // and one that only holds a place before one that asked for the zones (MessageServerBase::setIdleTimeout).
  // 0: no limit, and no room is made.
  unsigned int idleTimeoutMs = 10000;
  // Digital outputs of the sensor model: a zone's "pin" from a client must be -1 or below this number, else
  // the settings are refused. -1: pins are not checked. No command-line option: the program knows its model.
  int outputPins = -1;
  // A settings file that cannot be read (missing, not JSON) makes the application's constructor throw instead
  // of leaving the JSON API closed. No command-line option: a program that announces both APIs sets it.
  bool requireSettingsFile = false;
};

class OptionsParser {
 public:
  // Binds "settings,s", "arventa-port", "json-port", "listen-address", "max-connections" and "idle-timeout" to the fields of
  // `options`, with their current values as defaults. `options` must outlive the parser's use.
  explicit OptionsParser(Options& options);

  const boost::program_options::options_description& desc() const { return desc_; }
  // Accepts everything.
  void validate(const boost::program_options::variables_map& vm) const;

 private:
  boost::program_options::options_description desc_;
};

}  // namespace vigil
}  // namespace solvane
