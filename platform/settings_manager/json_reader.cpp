/*
 * Text from a string, a stream or a file ends up in parse(), which scans the brackets before the
 * recursive reader sees the text. The file version gathers the bytes itself so that it can stop at
 * a limit. The caller's tree is swapped in only after the whole text has parsed.
 */
#include "platform/settings_manager/json_reader.h"

#include <fstream>
#include <iterator>
#include <sstream>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>

namespace solvane {

namespace json = boost::property_tree::json_parser;

namespace {

void parse(const std::string& text, const std::string& source, boost::property_tree::ptree& out) {
  checkJsonNesting(text, source);
  std::istringstream in(text);
  boost::property_tree::ptree loaded;
  json::detail::read_json_internal(in, loaded, source);
  out.swap(loaded);
}

}  // namespace

void checkJsonNesting(const std::string& text, const std::string& source, int limit) {
  int depth = 0;
  unsigned long line = 1;
  JsonStrings strings;
  for (const char c : text) {
    if (c == '\n') ++line;
    // Each byte has to pass through outside(), which carries the quote and escape state from one
    // byte to the next.
    if (!strings.outside(c)) continue;
    switch (c) {
      case '[':
      case '{':
        if (++depth > limit)
          throw json::json_parser_error(
              "objects and arrays nested deeper than " + std::to_string(limit) + " levels", source, line);
        break;
      case ']':
      case '}':
        // A stray closer leaves the depth at zero; if it went negative, "]]" would let two extra
        // levels through.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
}

void readJsonText(const std::string& text, boost::property_tree::ptree& out) { parse(text, std::string(), out); }

void readJson(std::istream& in, boost::property_tree::ptree& out) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  parse(text, std::string(), out);
}

void readJsonFile(const std::string& file, boost::property_tree::ptree& out) {
  // No string can be longer than max_size(), so this limit never triggers and the result can be
  // ignored.
  readJsonFile(file, out, std::string().max_size());
}

bool readJsonFile(const std::string& file, boost::property_tree::ptree& out, std::size_t maxBytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw json::json_parser_error("cannot open file", file, 0);
  std::string text;
  char chunk[65536];
  // A short last read sets the fail bit, so gcount() decides: 70000 bytes arrive as 65536, then
  // 4464, then 0.
  while (text.size() <= maxBytes && in.read(chunk, sizeof chunk).gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw json::json_parser_error("read error", file, 0);
  if (text.size() > maxBytes) return false;
  parse(text, file, out);
  return true;
}

}  // namespace solvane
