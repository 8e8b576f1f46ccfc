#include "platform/settings_manager/xml_reader.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include <boost/property_tree/xml_parser.hpp>

namespace solvane {

namespace xml = boost::property_tree::xml_parser;

namespace {

// Walks markup with the tree's own reader's rules (rapidxml): where it tells names, attribute values, comments
// and declarations apart, so does this; markup the reader would refuse is read on as text.
class NestingScan {
 public:
  NestingScan(std::string_view text, const std::string& source, int limit)
      : text_(text), source_(source), limit_(limit) {}

  void run() {
    while (i_ < text_.size()) {
      if (text_[i_] != '<') {
        step();
        continue;
      }
      if (at("<!--")) {
        skipPast(4, "-->");
      } else if (at("<![CDATA[")) {
        skipPast(9, "]]>");
      } else if (at("<?")) {
        skipPast(2, "?>");
      } else if (at("<!DOCTYPE") && isSpace(peek(9))) {
        doctype();
      } else if (at("<!")) {
        skipPast(2, ">");
      } else if (at("</")) {
        endTag();
      } else {
        startTag();
      }
    }
  }

 private:
  static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isNameChar(int c) { return c > 0 && !isSpace(c) && c != '/' && c != '>' && c != '?'; }
  static bool isAttributeNameChar(int c) {
    return isNameChar(c) && c != '<' && c != '=' && c != '!';
  }

  int peek(std::size_t ahead = 0) const {
    return i_ + ahead < text_.size() ? static_cast<unsigned char>(text_[i_ + ahead]) : -1;
  }
  bool at(std::string_view s) const { return text_.compare(i_, s.size(), s) == 0; }
  void step() {
    if (text_[i_] == '\n') ++line_;
    ++i_;
  }
  void stepWhile(bool (*pred)(int)) {
    while (pred(peek())) step();
  }
  void skip(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < text_.size(); ++k) step();
  }
  // Past the opening (`opening` characters) and the next `end`.
  void skipPast(std::size_t opening, std::string_view end) {
    skip(opening);
    while (i_ < text_.size() && !at(end)) step();
    skip(end.size());
  }

  // "<!DOCTYPE " up to its ">", an internal subset skipped by counting brackets only.
  void doctype() {
    skip(10);
    while (i_ < text_.size() && peek() != '>') {
      if (peek() != '[') {
        step();
        continue;
      }
      step();
      for (int depth = 1; depth > 0 && i_ < text_.size(); step()) {
        if (peek() == '[') ++depth;
        if (peek() == ']') --depth;
      }
    }
    if (i_ < text_.size()) step();
  }

  void endTag() {
    skip(2);
    stepWhile(isNameChar);
    stepWhile(isSpace);
    if (peek() != '>') return;
    step();
    if (depth_ > 0) --depth_;
  }

  void startTag() {
    step();
    const std::size_t name = i_;
    stepWhile(isNameChar);
    if (i_ == name) return;
    stepWhile(isSpace);
    while (isAttributeNameChar(peek())) {
      stepWhile(isAttributeNameChar);
      stepWhile(isSpace);
      if (peek() != '=') return;
      step();
      stepWhile(isSpace);
      const int quote = peek();
      if (quote != '"' && quote != '\'') return;
      step();
      while (i_ < text_.size() && peek() != quote) step();
      if (i_ == text_.size()) return;
      step();
      stepWhile(isSpace);
    }
    if (at("/>")) {
      skip(2);
    } else if (peek() == '>') {
      step();
      if (++depth_ > limit_)
        throw xml::xml_parser_error("elements nested deeper than " + std::to_string(limit_) + " levels", source_,
                                    line_);
    }
  }

  std::string_view text_;
  const std::string& source_;
  const int limit_;
  std::size_t i_ = 0;
  unsigned long line_ = 1;
  int depth_ = 0;
};

// Throws xml_parser_error naming `source` and the line when elements in `text` nest deeper than `limit`.
// Comments, CDATA sections, processing instructions, declarations and attribute values do not count; it reads
// markup as the tree's reader does, so no text reaches that reader deeper than it counted.
void checkXmlNesting(std::string_view text, const std::string& source, int limit = kMaxXmlNesting) {
  NestingScan(text, source, limit).run();
}

}  // namespace

void readXmlText(const std::string& text, boost::property_tree::ptree& out, int flags, const std::string& source) {
  checkXmlNesting(text, source);
  std::istringstream in(text);
  boost::property_tree::ptree loaded;
  try {
    xml::read_xml(in, loaded, flags);
  } catch (const xml::xml_parser_error& e) {
    throw xml::xml_parser_error(e.message(), source, e.line());
  }
  out.swap(loaded);
}

void readXml(std::istream& in, boost::property_tree::ptree& out, int flags, const std::string& source) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw xml::xml_parser_error("read error", source, 0);
  readXmlText(text, out, flags, source);
}

void readXmlFile(const std::string& file, boost::property_tree::ptree& out, int flags) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw xml::xml_parser_error("cannot open file", file, 0);
  readXml(in, out, flags, file);
}

}  // namespace solvane
