#pragma once
// XML text from a peer or a file into a property tree, with the nesting refused before it reaches the tree's
// reader, which recurses once per level: 30 000 nested elements would overflow the stack. The JSON counterpart
// is json_reader.h. The guard reads bytes as the tree's reader does (UTF-8 or a single-byte encoding); text for
// QDomDocument, which decodes UTF-16 and UTF-32 as well, is checked by a QXmlStreamReader pass instead.
//
//   boost::property_tree::ptree tree;
//   solvane::readXmlFile("calibration.xml", tree, xml_parser::trim_whitespace);  // throws xml_parser_error
//
// Every function throws boost::property_tree::xml_parser_error for text that is not XML, for a file that cannot
// be opened, and for elements nested deeper than kMaxXmlNesting; the tree is then unchanged.
#include <istream>
#include <string>

#include <boost/property_tree/detail/xml_parser_error.hpp>
#include <boost/property_tree/ptree.hpp>

namespace solvane {

// Deepest nesting of elements accepted (the zone settings files need 8).
constexpr int kMaxXmlNesting = 64;

// `flags` are those of boost::property_tree::xml_parser (trim_whitespace, no_comments); `source` names the
// text in errors.
void readXmlText(const std::string& text, boost::property_tree::ptree& out, int flags = 0,
                 const std::string& source = std::string());
void readXml(std::istream& in, boost::property_tree::ptree& out, int flags = 0,
             const std::string& source = std::string());
void readXmlFile(const std::string& file, boost::property_tree::ptree& out, int flags = 0);

}  // namespace solvane
