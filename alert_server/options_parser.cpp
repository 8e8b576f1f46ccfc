/*
 * Ties the command-line options to the fields of a caller's Options, so that parsing needs no
 * copying code: the description keeps pointers to the fields, and notify() writes through them.
 */
#include "alert_server/options_parser.h"

#include <boost/program_options/value_semantic.hpp>

namespace solvane {
namespace vigil {

namespace po = boost::program_options;

// Defaults are copied here, so set the fields before constructing the parser: with jsonPort 4143
// now and no --json-port given, notify() writes 4143 even if the field was changed in between.
OptionsParser::OptionsParser(Options& options) {
  desc_.add_options()
      ("settings,s", po::value<std::string>(&options.settings)->default_value(options.settings),
       "Name and location of the local JSON settings file containing evaluation field definitions.")
      ("arventa-port", po::value<unsigned int>(&options.arventaPort)->default_value(options.arventaPort),
       "Port to use for Arventa Object Detection socket.")
      ("json-port", po::value<unsigned int>(&options.jsonPort)->default_value(options.jsonPort),
       "Port to use for Arventa JSON API socket.")
      ("listen-address", po::value<std::string>(&options.listenAddress)->default_value(options.listenAddress),
       "Address both sockets listen on (empty: every address of the host).")
      ("max-connections", po::value<unsigned int>(&options.maxConnections)->default_value(options.maxConnections),
       "Clients each socket serves at once; more are refused.")
      ("idle-timeout", po::value<unsigned int>(&options.idleTimeoutMs)->default_value(options.idleTimeoutMs),
       "Milliseconds a client may take to send a whole message; with a limit, when every place is taken a "
       "client that holds a place without asking for the zones, from the address holding the most, makes room "
       "for a new one (0: no limit).");
}

// Text that does not convert, such as "abc" for json-port, has already made store() throw.
void OptionsParser::validate(const po::variables_map&) const {}

}  // namespace vigil
}  // namespace solvane
