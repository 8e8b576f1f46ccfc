#pragma once
// XML and JSON text of a property tree (private to the settings library).
#include <istream>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace solvane {
namespace tree_text {

// Reads XML keeping leaf texts exactly (white space included); the indentation between elements is dropped.
// Throws boost::property_tree::xml_parser_error on bad text and on nesting that xml_reader.h refuses.
void readXml(std::istream& in, boost::property_tree::ptree& out, const std::string& source);

// Indented XML with declaration. False with `error` when the tree cannot be XML (several top elements, a key
// that is no XML name, a text with characters XML cannot carry, bytes that are not UTF-8).
bool writeXml(const boost::property_tree::ptree& tree, std::string& out, std::string& error);

// Compact JSON on one line: objects for named children, arrays for children with empty keys, strings for every
// text (an empty node is ""). UTF-8 is written as it is. False with `error` for a node with both a text and
// children, or bytes that are not UTF-8.
bool writeJson(const boost::property_tree::ptree& tree, std::string& out, std::string& error);

bool isValidUtf8(const std::string& s);

}  // namespace tree_text
}  // namespace solvane
