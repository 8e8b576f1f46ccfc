/*
 * Turns XML text into property trees, and property trees into XML or JSON text. Reading passes the
 * stream to the reader of xml_reader.h, strips layout white space from the result and only then
 * swaps it into the caller's tree. The XML writer checks the whole tree before Boost writes any of
 * it, while the JSON writer checks each node as it appends it. A refused tree gives false and an
 * error text. Calls share nothing but constants.
 */
#include "platform/settings_manager/tree_text.h"

#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "platform/settings_manager/xml_reader.h"

namespace solvane {
namespace tree_text {

using boost::property_tree::ptree;
namespace xml = boost::property_tree::xml_parser;

namespace {

// Boost's XML parser files attributes, comments and separate texts under these keys; no element
// can have such a name, since "<" cannot start one.
const std::string kAttr = "<xmlattr>";
const std::string kComment = "<xmlcomment>";
const std::string kText = "<xmltext>";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Drops the indentation that pretty printing put around child elements; leaf texts stay as they are.
void dropIndentation(ptree& node) {
  bool hasElements = false;
  for (auto& child : node) {
    // Attributes and comments do not count as child elements, so an element that has only these
    // keeps the outer spaces of its text.
    if (child.first == kAttr || child.first == kComment) continue;
    hasElements = true;
    dropIndentation(child.second);
  }
  // Only the two ends are cut: "\n  x\n" beside child elements becomes "x", while spaces inside
  // the text stay.
  if (hasElements) node.data() = trim(node.data());
}

// Bytes from 0x80 up pass so that UTF-8 names work; isXmlName then checks the encoding of the
// whole name.
bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isXmlName(const std::string& s) {
  if (s.empty() || !isNameStart(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!isNameChar(c)) return false;
  return isValidUtf8(s);
}

bool isXmlText(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  return isValidUtf8(s);
}

// Walks depth first and stops at the first problem; path is empty at the top and grows by one name
// per level, as in "Settings.Zone".
bool checkXml(const ptree& node, const std::string& path, std::string& error) {
  if (!isXmlText(node.data())) {
    error = "the text at " + path + " holds characters that XML cannot carry";
    return false;
  }
  for (const auto& child : node) {
    const std::string& key = child.first;
    if (key == kComment) {
      const std::string& c = child.second.data();
      // XML forbids "--" inside a comment, and a final "-" would run into the closing mark.
      if (!isXmlText(c) || c.find("--") != std::string::npos || (!c.empty() && c.back() == '-')) {
        error = "a comment at " + path + " cannot be written as XML";
        return false;
      }
    } else if (key == kText) {
      if (!isXmlText(child.second.data())) {
        error = "the text at " + path + " holds characters that XML cannot carry";
        return false;
      }
    } else if (key == kAttr) {
      for (const auto& attr : child.second) {
        if (!isXmlName(attr.first) || !attr.second.empty() || !isXmlText(attr.second.data())) {
          error = "the attribute \"" + attr.first + "\" at " + path + " cannot be written as XML";
          return false;
        }
      }
    } else {
      std::string childPath = path.empty() ? key : path + "." + key;
      if (!isXmlName(key)) {
        error = "the name \"" + key + "\" at " + (path.empty() ? std::string("the top") : path) +
                " is not an XML element name";
        return false;
      }
      if (!checkXml(child.second, childPath, error)) return false;
    }
  }
  return true;
}

void appendJsonString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Appends to out while it checks, so after false out may hold an unfinished text and must not be
// used.
bool jsonValue(const ptree& node, const std::string& path, std::string& out, std::string& error) {
  if (node.empty()) {
    if (!isValidUtf8(node.data())) {
      error = "the text at " + path + " is not UTF-8";
      return false;
    }
    appendJsonString(out, node.data());
    return true;
  }
  if (!node.data().empty()) {
    error = "the node " + path + " holds both a text and children, which JSON cannot carry";
    return false;
  }
  // One named child is enough to make an object; a child with an empty key is then written under
  // the name "".
  bool array = true;
  for (const auto& child : node)
    if (!child.first.empty()) array = false;
  out += array ? '[' : '{';
  bool first = true;
  std::size_t index = 0;
  for (const auto& child : node) {
    if (!first) out += ',';
    first = false;
    // The index serves only the error path: the third entry of an array Points is reported as
    // Points.2.
    std::string childKey = array ? std::to_string(index) : child.first;
    std::string childPath = path.empty() ? childKey : path + "." + childKey;
    ++index;
    if (!array) {
      if (!isValidUtf8(child.first)) {
        error = "a name at " + path + " is not UTF-8";
        return false;
      }
      appendJsonString(out, child.first);
      out += ':';
    }
    if (!jsonValue(child.second, childPath, out, error)) return false;
  }
  out += array ? ']' : '}';
  return true;
}

}  // namespace

bool isValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The difference counts the lead byte too, so a sequence needs n + 1 bytes; without this test
    // the loop could read past the end.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

void readXml(std::istream& in, ptree& out, const std::string& source) {
  ptree loaded;
  // The qualified name reaches the four-argument reader, which this function's own name would
  // hide. If it throws, out is untouched, because loaded is swapped in last.
  solvane::readXml(in, loaded, xml::no_comments, source);
  dropIndentation(loaded);
  out.swap(loaded);
}

bool writeXml(const ptree& tree, std::string& out, std::string& error) {
  int elements = 0;
  for (const auto& child : tree)
    if (child.first != kComment) ++elements;
  if (elements != 1 || !tree.data().empty()) {
    error = "an XML document holds exactly one top element";
    return false;
  }
  if (!checkXml(tree, "", error)) return false;
  std::ostringstream s;
  xml::write_xml(s, tree, xml::xml_writer_make_settings<std::string>(' ', 2));
  out = s.str();
  return true;
}

bool writeJson(const ptree& tree, std::string& out, std::string& error) {
  out.clear();
  return jsonValue(tree, "", out, error);
}

}  // namespace tree_text
}  // namespace solvane
