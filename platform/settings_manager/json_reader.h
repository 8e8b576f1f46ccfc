#pragma once
// JSON text from a peer or a file into a property tree, with the nesting refused before it reaches the
// tree's reader (which recurses once per level: a text of 100 000 "[" would overflow the stack). The XML
// counterpart is xml_reader.h.
//
//   boost::property_tree::ptree tree;
//   solvane::readJsonText(payload, tree);        // throws json_parser_error, e.g. for 65 nested arrays
//   solvane::readJsonFile("zones.json", tree);
//
// Every function throws boost::property_tree::json_parser_error for text that is not JSON, for a file that
// cannot be opened, and for objects and arrays nested deeper than kMaxJsonNesting; the tree is then unchanged.
#include <cstddef>
#include <istream>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace solvane {

// Deepest nesting of objects and arrays accepted (the zone settings documents need 9).
constexpr int kMaxJsonNesting = 64;

void readJsonText(const std::string& text, boost::property_tree::ptree& out);
void readJson(std::istream& in, boost::property_tree::ptree& out);
void readJsonFile(const std::string& file, boost::property_tree::ptree& out);
// The same for a file of at most `maxBytes` bytes: stops reading once more have arrived (a huge file, or one
// that never ends, costs about maxBytes) and returns false, nothing parsed and `out` unchanged.
bool readJsonFile(const std::string& file, boost::property_tree::ptree& out, std::size_t maxBytes);

// Follows JSON text a byte at a time, across chunks: whether a byte lies inside a string.
class JsonStrings {
 public:
  // False for the bytes of a string, its quotes and escapes included.
  bool outside(char c) {
    if (inString_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        inString_ = false;
      return false;
    }
    inString_ = c == '"';
    return !inString_;
  }

 private:
  bool inString_ = false;
  bool escaped_ = false;
};

// Throws json_parser_error naming `source` and the line when objects and arrays in `text` nest deeper than
// `limit` (brackets inside strings do not count).
void checkJsonNesting(const std::string& text, const std::string& source, int limit = kMaxJsonNesting);

}  // namespace solvane
