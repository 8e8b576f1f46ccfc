#pragma once
// XML text from a peer or a file into a property tree, with the nesting refused before it reaches a reader
// that recurses once per level (the tree's XML reader, QDomDocument): 30 000 nested elements would overflow
// the stack. The JSON counterpart is json_reader.h.
//
//   boost::property_tree::ptree tree;
//   solvane::readXmlFile("calibration.xml", tree, xml_parser::trim_whitespace);  // throws xml_parser_error
//   solvane::checkXmlNesting(body, "device information of 10.0.0.5");            // before any other reader
//
// Every function throws boost::property_tree::xml_parser_error for text that is not XML, for a file that cannot
// be opened, and for elements nested deeper than kMaxXmlNesting; the tree is then unchanged.
#include <istream>
#include <string>
#include <string_view>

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

// Throws xml_parser_error naming `source` and the line when elements in `text` nest deeper than `limit`.
// Comments, CDATA sections, processing instructions, declarations and attribute values do not count; it reads
// markup as the tree's reader does, so no text reaches that reader deeper than it counted.
void checkXmlNesting(std::string_view text, const std::string& source, int limit = kMaxXmlNesting);

}  // namespace solvane
