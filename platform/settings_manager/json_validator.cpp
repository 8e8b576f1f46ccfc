/*
 * Walks a document and a schema side by side, starting with the whole document at schema location
 * "#". Each step looks its location up from the schema root, tests the keywords found there,
 * descends into members and elements, and runs the custom checks last. The location text serves
 * both as the pointer to resolve and as the key of the custom checks, so both must be spelled
 * alike. Since the tree keeps text and no JSON types, the helpers judge a node by its shape and
 * its characters.
 */
#include "platform/settings_manager/json_validator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace settings_manager {

using boost::property_tree::ptree;

namespace {

// Bounds the recursion. A "$ref" that leads back to itself goes deeper without moving down the
// document, so only this limit ends it.
constexpr int kMaxDepth = 256;

// A leaf has no children but may have empty text, so an empty node counts as a leaf too.
bool isLeaf(const ptree& n) { return n.empty(); }
bool isEmptyNode(const ptree& n) { return n.empty() && n.data().empty(); }

// A list in the parsed schema: children with empty keys.
bool isList(const ptree& n) {
  if (n.empty()) return false;
  for (const auto& c : n)
    if (!c.first.empty()) return false;
  return true;
}

// An empty JSON array or object reads as an empty node, which has no keys to tell the two apart,
// so both shape tests accept it.
bool looksLikeArray(const ptree& n) { return isEmptyNode(n) || isList(n); }
bool looksLikeObject(const ptree& n) {
  if (isEmptyNode(n)) return true;
  if (n.empty() || !n.data().empty()) return false;
  for (const auto& c : n)
    if (c.first.empty()) return false;
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, and only C3
// counts, giving 1.
std::size_t utf8Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Tests the half-open range [from, to). An empty range fails, which is what rejects a lone "+" as
// an integer and "1e" as a float.
bool isDigits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool isIntegerText(const std::string& s) {
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  return isDigits(s, i, s.size());
}

// Scans sign, digits, point, digits and exponent in that order, and the text must end where the
// scan does. Words such as "nan" or "inf" fail for want of digits.
bool isFloatText(const std::string& s) {
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  std::size_t mantissaStart = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0 || i == mantissaStart) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!isDigits(s, i, s.size())) return false;
    return true;
  }
  return i == s.size();
}

// Keeps a key within one pointer token: "a/b" becomes "a~1b", which resolve() turns back. Without
// it the slash would be read as a step down.
std::string escapePointer(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// One validation run: walks the document along the schema.
struct JsonValidator::Walk {
  const JsonValidator& v;
  std::string& error;

  // Follows a "#/..." pointer from the schema root and returns null when a step is missing. "#"
  // alone skips the loop and gives the whole schema; "#/a/b" takes the token "a" between the
  // slashes, then "b" up to the end.
  const ptree* resolve(const std::string& location) const {
    if (location.empty() || location[0] != '#') return nullptr;
    const ptree* node = &v.schema_;
    std::size_t pos = 1;
    if (pos < location.size() && location[pos] != '/') return nullptr;
    while (pos < location.size()) {
      std::size_t next = location.find('/', pos + 1);
      std::string token = location.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      std::string key;
      for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size()) {
          // Undoes escapePointer(): "~1" gives "/" and "~0" gives "~".
          key += token[i + 1] == '1' ? '/' : '~';
          ++i;
        } else {
          key += token[i];
        }
      }
      const ptree* child = nullptr;
      if (isList(*node)) {
        char* end = nullptr;
        unsigned long index = std::strtoul(key.c_str(), &end, 10);
        // strtoul gives 0 for text without digits, so the whole token must have been consumed;
        // otherwise "x" would pick entry 0.
        if (!key.empty() && *end == '\0' && index < node->size()) {
          auto it = node->begin();
          std::advance(it, static_cast<std::ptrdiff_t>(index));
          child = &it->second;
        }
      } else {
        auto it = node->find(key);
        if (it != node->not_found()) child = &it->second;
      }
      if (!child) return nullptr;
      node = child;
      if (next == std::string::npos) break;
      pos = next;
    }
    return node;
  }

  // Returns false in every case, so a caller can report and stop in one statement. The document
  // root has an empty path and is shown as "/".
  bool fail(const std::string& docPath, const std::string& text) {
    error = (docPath.empty() ? std::string("/") : docPath) + ": " + text;
    return false;
  }

  bool checkType(const ptree& doc, const std::string& type, const std::string& docPath) {
    // A type name that none of the branches knows leaves this true, so it restricts nothing.
    bool ok = true;
    if (type == "object")
      ok = looksLikeObject(doc);
    else if (type == "array")
      ok = looksLikeArray(doc);
    else if (type == "string")
      ok = isLeaf(doc);
    else if (type == "number")
      ok = isLeaf(doc) && isFloatText(doc.data());
    else if (type == "integer")
      ok = isLeaf(doc) && isIntegerText(doc.data());
    else if (type == "boolean")
      ok = isLeaf(doc) && (doc.data() == "true" || doc.data() == "false");
    else if (type == "null")
      ok = isEmptyNode(doc);
    if (!ok) return fail(docPath, std::string("expected ") + (type == "array" || type == "object" ? "an " : "a ") + type);
    return true;
  }

  // Compares texts only, so the number 1 and the string "1" both match an entry 1. A node with
  // children matches no entry.
  bool allowedText(const ptree& doc, const ptree& list, const std::string& docPath) {
    std::string allowed;
    for (const auto& c : list) {
      if (isLeaf(doc) && c.second.data() == doc.data()) return true;
      allowed += (allowed.empty() ? "" : ", ") + quoted(c.second.data());
    }
    return fail(docPath, quoted(doc.data()) + " is not one of " + allowed);
  }

  // Validates one document node against one schema location. `docPath` serves the messages, while
  // `location` finds the schema and its custom checks.
  bool node(const ptree& doc, const std::string& docPath, const std::string& location, int depth) {
    if (depth > kMaxDepth) return fail(docPath, "the schema nests too deep at " + location);
    const ptree* s = resolve(location);
    if (!s) return fail(docPath, "the schema has no location " + location);

    // The target is validated under its own location, so checks registered there run for each
    // place that refers to it. Keywords beside "$ref" still apply afterwards.
    if (auto ref = s->get_child_optional("$ref"))
      if (!node(doc, docPath, ref->data(), depth + 1)) return false;

    if (auto type = s->get_child_optional("type")) {
      if (isList(*type)) {
        // Each type that fails writes an error, even if a later one matches. For ["string",
        // "object"] and an object with members, the first try leaves "expected a string", which is
        // put back to the earlier text once "object" passes.
        std::string saved = error;
        bool any = false;
        for (const auto& t : *type)
          if (checkType(doc, t.second.data(), docPath)) {
            any = true;
            break;
          }
        if (!any) return false;
        error = saved;
      } else if (!checkType(doc, type->data(), docPath)) {
        return false;
      }
    }

    if (auto en = s->get_child_optional("enum"))
      if (!allowedText(doc, *en, docPath)) return false;

    if (auto one = s->get_child_optional("oneOf")) {
      // One entry with children is enough to make the list a list of schemas; otherwise it works
      // like "enum".
      bool plain = true;
      for (const auto& c : *one)
        if (!isLeaf(c.second)) plain = false;
      if (plain) {
        if (!allowedText(doc, *one, docPath)) return false;
      } else {
        int matches = 0;
        std::size_t i = 0;
        std::string scratch;
        for (auto it = one->begin(); it != one->end(); ++it, ++i) {
          // Each alternative gets a walk with its own error text, since a failed one is normal
          // here. All are tried, because a second match is a failure as well.
          Walk sub{v, scratch};
          if (sub.node(doc, docPath, location + "/oneOf/" + std::to_string(i), depth + 1)) ++matches;
        }
        if (matches != 1)
          return fail(docPath, "matches " + std::to_string(matches) + " of the \"oneOf\" schemas instead of one");
      }
    }

    // Number texts are measured too, as they look the same as strings: 12345 has length 5.
    if (isLeaf(doc)) {
      std::size_t length = utf8Length(doc.data());
      if (auto min = s->get_optional<std::size_t>("minLength"); min && length < *min)
        return fail(docPath, quoted(doc.data()) + " is shorter than " + std::to_string(*min) + " characters");
      if (auto max = s->get_optional<std::size_t>("maxLength"); max && length > *max)
        return fail(docPath, quoted(doc.data()) + " is longer than " + std::to_string(*max) + " characters");
    }

    if (auto required = s->get_child_optional("required")) {
      for (const auto& r : *required)
        if (doc.find(r.second.data()) == doc.not_found())
          return fail(docPath, "the required member " + quoted(r.second.data()) + " is missing");
    }

    if (auto props = s->get_child_optional("properties")) {
      // Going through the document instead of the schema means that repeated members are each
      // validated and unlisted ones are skipped.
      for (const auto& child : doc) {
        if (child.first.empty() || props->find(child.first) == props->not_found()) continue;
        if (!node(child.second, docPath + "/" + escapePointer(child.first),
                  location + "/properties/" + escapePointer(child.first), depth + 1))
          return false;
      }
    }

    if (looksLikeArray(doc)) {
      std::size_t count = doc.size();
      if (auto min = s->get_optional<std::size_t>("minItems"); min && count < *min)
        return fail(docPath, "holds " + std::to_string(count) + " items, at least " + std::to_string(*min) +
                                 " are needed");
      if (auto max = s->get_optional<std::size_t>("maxItems"); max && count > *max)
        return fail(docPath, "holds " + std::to_string(count) + " items, at most " + std::to_string(*max) +
                                 " are allowed");
      if (auto items = s->get_child_optional("items")) {
        bool list = isList(*items);
        std::size_t i = 0;
        for (const auto& element : doc) {
          // With two entries and three elements, elements 0 and 1 use "/items/0" and "/items/1",
          // and the loop stops at element 2. A single entry is used for all elements.
          if (list && items->size() > 1 && i >= items->size()) break;
          std::string itemLocation =
              !list ? location + "/items"
                    : location + "/items/" + std::to_string(items->size() == 1 ? std::size_t{0} : i);
          if (!node(element.second, docPath + "/" + std::to_string(i), itemLocation, depth + 1)) return false;
          ++i;
        }
      }
    }

    // Reached only when the node and its children have passed, so a check can rely on the schema's
    // constraints. A check that returns false supplies the message itself, without the document
    // path; one that throws gets the path put in front.
    auto checks = v.checks_.find(location);
    if (checks != v.checks_.end()) {
      for (const auto& check : checks->second) {
        try {
          if (!check(doc, error)) return false;
        } catch (const std::exception& e) {
          return fail(docPath, e.what());
        }
      }
    }
    return true;
  }
};

JsonValidator::JsonValidator(const ptree& schema) : schema_(schema) {}

// The location is not looked up here. A check at a location that no document node reaches simply
// does not run.
void JsonValidator::addCustomValidateCallback(const std::string& location, Check check) {
  checks_[location].push_back(std::move(check));
}

bool JsonValidator::validate(const ptree& document, std::string& error) const {
  // The walk writes to a local text, so `error` keeps its old value when the document passes.
  std::string message;
  Walk walk{*this, message};
  if (walk.node(document, "", "#", 0)) return true;
  error = message;
  return false;
}

bool JsonValidator::checkForFloat(const ptree& node, std::string& error) {
  if (isLeaf(node) && isFloatText(node.data())) return true;
  error = quoted(node.data()) + " is not a floating point number";
  return false;
}

bool JsonValidator::checkForInteger(const ptree& node, std::string& error) {
  if (isLeaf(node) && isIntegerText(node.data())) {
    // strtoll reports overflow only through errno and does not reset it on success, so it is
    // cleared first. A value such as 99999999999 fits a long long and is refused by the int range
    // instead.
    errno = 0;
    long long v = std::strtoll(node.data().c_str(), nullptr, 10);
    if (errno == 0 && v >= INT_MIN && v <= INT_MAX) return true;
  }
  error = quoted(node.data()) + " is not an integer";
  return false;
}

}  // namespace settings_manager
