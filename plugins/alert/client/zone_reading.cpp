#include "plugins/alert/client/zone_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <QString>
#include <QTextBoundaryFinder>

#ifndef BOOST_BIND_GLOBAL_PLACEHOLDERS
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#endif
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/settings_checks.h"
#include "alert_server/vigil_json_validator.h"
#include "platform/settings_manager/json_reader.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace zone_reading {

using filter::detection::ZoneDetector;
using filter::detection::ZoneDetectorSettings;

namespace {
std::atomic<WorkProbe> probe{nullptr};

void step(const char* what) { workStep(what); }

void parse(const std::string& text, SettingsManager& settings) {
  step("parse");
  std::istringstream in(text);
  if (!settings.loadStream(in, SettingsManager::JSON)) throw std::runtime_error(settings.getLastError());
}

// Why the configuration is refused, or empty: the checks a zone file passes, on the external form.
std::string checkAsZoneDocument(const SettingsManager& settings, unsigned int fields) {
  step("check");
  SettingsManager external(settings);
  external.pathResetToRoot();
  vigil::AlertSettingsConverter::optimizeJson(external);
  boost::property_tree::ptree document = external.getTree();
  std::string error;
  vigil::VigilJsonValidator validator(fields);
  if (!validator.validate(document, error)) return error.empty() ? std::string("Invalid zone settings") : error;
  return {};
}

// What a path names when it is not a regular file.
const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a file";
}

// Earlier versions saved zone files indented, four spaces a level and a line a value: at the depth of a polygon's
// points up to eight times the bytes of the compact form. The limit counts the bytes that are not white space
// outside a string; the bytes read stop at this many times the limit.
constexpr std::size_t kIndentedFactor = 16;

// Counts the bytes that are not JSON white space outside a string, across chunks.
class SignificantBytes {
 public:
  std::size_t add(const char* p, std::size_t n) {
    for (const char* end = p + n; p != end; ++p) {
      const char c = *p;
      if (strings_.outside(c) && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
      ++count_;
    }
    return count_;
  }

 private:
  JsonStrings strings_;
  std::size_t count_ = 0;
};

// The bytes of a regular file whose bytes apart from white space outside strings are at most maxBytes (and all its
// bytes at most kIndentedFactor times that); std::length_error past either. The open does not wait for a writer
// (a FIFO, a device), and anything but a regular file is refused before a byte is read; the read stops once
// `stop` says so.
std::string readRegularFile(const std::string& path, std::size_t maxBytes, const std::function<void()>& stop) {
  namespace json = boost::property_tree::json_parser;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // Each failure names the system's reason (missing, not permitted, an I/O error).
  const auto failed = [&path](const char* what) {
    return json::json_parser_error(std::string(what) + " (" + std::strerror(errno) + ")", path, 0);
  };
  if (fd < 0) throw failed("cannot open file");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw failed("cannot open file");
  if (!S_ISREG(info.st_mode))
    throw std::runtime_error(path + " is " + kindOf(info.st_mode) +
                             ", not a regular file: a zone file is read from a regular file only.");
  std::string text;
  SignificantBytes significant;
  char chunk[65536];
  for (;;) {
    stop();
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed("read error");
    }
    text.append(chunk, std::size_t(n));
    if (significant.add(chunk, std::size_t(n)) > maxBytes)
      throw std::length_error("The file exceeds the limit of " + std::to_string(maxBytes) + " bytes");
    if (text.size() > kIndentedFactor * maxBytes)
      throw std::length_error("The file exceeds the limit of " + std::to_string(kIndentedFactor * maxBytes) +
                              " bytes with its white space");
  }
  return text;
}

// A name cut at a code point boundary of its UTF-8 to at most `bytes` bytes (whole bytes when no boundary is found:
// the text is no UTF-8).
std::string cutAtCodePoint(const std::string& name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end > 0 ? end : bytes);
}

// A name cut to at most `bytes` bytes after a whole character as the reader sees it (a letter with its combining
// marks, a flag of two code points): a cut between them would change a letter ("u" and a combining diaeresis
// would end as "u"), not drop it. When the first such character alone takes more, the cut is at a code point.
std::string cutName(const std::string& name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  const QString text = QString::fromUtf8(name.data(), int(name.size()));
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  std::size_t kept = 0;
  for (int start = 0, end = characters.toNextBoundary(); end > 0; start = end, end = characters.toNextBoundary()) {
    const QByteArray character = text.midRef(start, end - start).toUtf8();
    const auto size = std::size_t(character.size());
    // The bytes of the name itself, as long as they read back alike.
    if (kept + size > bytes || name.compare(kept, size, character.constData(), size) != 0) break;
    kept += size;
  }
  return kept > 0 ? name.substr(0, kept) : cutAtCodePoint(name, bytes);
}

// How asUtf8 writes what is not UTF-8.
enum class NotUtf8 { Mend, Show };

void appendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The text as UTF-8, and whether it was. Mend: a surrogate pair written as two three-byte forms (as CESU-8 writes a
// letter beyond the first plane) becomes that letter; a character written longer than it needs (an overlong form)
// becomes the character, unless it is a control character (modified UTF-8 writes a NUL as C0 80); a lone surrogate
// and every other byte that is no UTF-8 become U+FFFD. Show: each such byte written as "\xNN".
std::string asUtf8(const std::string& text, NotUtf8 how, bool& valid) {
  valid = true;
  std::string out;
  const std::size_t size = text.size();
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The code point of the sequence at i of `length` bytes, or -1 when its bytes are not lead and continuations.
  const auto decode = [&](std::size_t i, std::size_t length) -> long {
    if (i + length > size) return -1;
    static const unsigned char leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    long c = byte(i) & leadBits[length];
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return -1;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return c;
  };
  const auto notUtf8 = [&](std::size_t from, std::size_t bytes, long mended) {
    valid = false;
    if (how == NotUtf8::Show) {
      static const char hex[] = "0123456789ABCDEF";
      for (std::size_t k = from; k < from + bytes; ++k) out += std::string("\\x") + hex[byte(k) >> 4] + hex[byte(k) & 15];
    } else {
      appendCodePoint(out, mended < 0 ? 0xFFFD : char32_t(mended));
    }
  };
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = byte(i);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    const long c = length == 0 ? -1 : decode(i, length);
    if (c < 0) {
      notUtf8(i, 1, -1);
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      const long low = length == 3 ? decode(i + 3, 3) : -1;
      const bool pair = low >= 0xDC00 && low <= 0xDFFF && byte(i + 3) == 0xED;
      notUtf8(i, pair ? 6 : length, pair ? 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00) : -1);
      i += pair ? 6 : length;
      continue;
    }
    static const long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[length] || (c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
      const bool character = c < shortest[length] && c >= 0x20 && c != 0x7F;
      notUtf8(i, length, character ? c : -1);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

// A name for a message: quoted, control characters shown as '?', bytes that are no UTF-8 as "\xNN", at most 40
// bytes.
std::string quotedName(const std::string& name) {
  bool valid = true;
  const std::string text = asUtf8(name, NotUtf8::Show, valid);
  std::string shown = cutName(text, 40);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return "\"" + shown + (shown.size() < text.size() ? "...\"" : "\"");
}

// `name` cut to at most `bytes` bytes, without the spaces the cut leaves at its end. A cut that leaves spaces
// alone (a name the editors take as none) is made after the name's leading spaces instead.
std::string shortened(const std::string& name, std::size_t bytes) {
  std::string cut = cutName(name, bytes);
  const std::size_t text = name.find_first_not_of(' ');
  if (cut.find_first_not_of(' ') == std::string::npos && text != std::string::npos)
    cut = cutName(name.substr(text), bytes);
  while (cut.size() > 1 && cut.back() == ' ') cut.pop_back();
  return cut;
}

// The names of the list's elements (those with a "name" text) that are not UTF-8 are mended (asUtf8), and those that
// take more bytes than the zone library takes are cut to fit, each kept apart from every other name of the list
// ("~2", "~3"... replace its end when the name is taken). `what` names an element of the list ("zone"), `where` the
// list's owner.
void mendNames(std::vector<boost::property_tree::ptree*> const& list, const std::string& what,
               const std::string& where, std::vector<std::string>& changes) {
  constexpr std::size_t kBytes = 20;  // ZoneDetector::validateZoneNameLength
  const auto fits = [](const std::string& name) {
    bool valid = true;
    asUtf8(name, NotUtf8::Mend, valid);
    return valid && name.size() <= kBytes;
  };
  std::set<std::string> taken;
  for (const auto* element : list)
    if (const auto name = element->get_optional<std::string>("name"); name && fits(*name)) taken.insert(*name);
  // Per cut name, the number its next "~" tries first: many names cut alike (a crafted file holds thousands) each
  // go on from the last, not from 2.
  std::map<std::string, int> next;
  for (auto* element : list) {
    auto name = element->get_child_optional("name");
    if (!name || !name->empty() || fits(name->data())) continue;
    const std::string before = name->data();
    bool utf8 = true;
    const std::string text = asUtf8(before, NotUtf8::Mend, utf8);
    std::string after = shortened(text, kBytes);
    if (taken.count(after) > 0) {
      int& n = next.emplace(after, 2).first->second;
      std::string base;  // the name cut for marks of this many bytes
      for (std::size_t marked = 0; taken.count(after) > 0; ++n) {
        const std::string mark = "~" + std::to_string(n);
        if (mark.size() != marked) base = shortened(text, kBytes - (marked = mark.size()));
        after = base + mark;
      }
    }
    taken.insert(after);
    name->data() = after;
    std::string why;
    if (!utf8) why = "its name is not UTF-8";
    if (text.size() > kBytes)
      why += (utf8 ? "its name takes " : " and, mended, takes ") + std::to_string(text.size()) + " bytes of UTF-8, more than the " +
             std::to_string(kBytes) + " a name may take";
    changes.push_back(what + " " + quotedName(before) + where + ": " + why + ": it is now " + quotedName(after));
  }
}

// The elements of an array node (children with empty keys).
std::vector<boost::property_tree::ptree*> elementsOf(boost::property_tree::ptree& array) {
  std::vector<boost::property_tree::ptree*> out;
  for (auto& child : array)
    if (child.first.empty()) out.push_back(&child.second);
  return out;
}

// Names of an external document that are not UTF-8 (a writer of CESU-8 or modified UTF-8) or longer than the zone
// library takes (earlier versions' editors counted characters, the library counts bytes): exclusion zones,
// evaluation fields and the zones of each field, each name kept unique in its list. One sentence per name changed.
std::vector<std::string> mendNames(boost::property_tree::ptree& document) {
  std::vector<std::string> changes;
  const auto detector = document.get_child_optional("Settings.ZoneDetector");
  if (!detector) return changes;
  if (auto exclusions = detector->get_child_optional("ExclusionZones"))
    mendNames(elementsOf(*exclusions), "exclusion zone", "", changes);
  auto fields = detector->get_child_optional("EvaluationFields");
  if (!fields) return changes;
  mendNames(elementsOf(*fields), "evaluation field", "", changes);
  for (auto* field : elementsOf(*fields))
    if (auto zones = field->get_child_optional("Zones"))
      mendNames(elementsOf(*zones), "zone",
                    " in evaluation field " + quotedName(field->get<std::string>("name", "")), changes);
  return changes;
}

std::shared_ptr<ZoneDetector> load(SettingsManager& settings, const ZoneDetectorSettings& limits, ZonePins& pins) {
  ZoneDetector::validateWithoutPins(settings);
  step("load");
  auto detector = std::make_shared<ZoneDetector>(limits);
  settings.pathResetToRoot();
  detector->loadReturningPins(settings, pins);
  return detector;
}
}  // namespace

void setWorkProbe(WorkProbe p) { probe.store(p); }

void workStep(const char* what) {
  if (WorkProbe p = probe.load()) p(what);
}

Read readZoneFile(const std::string& path, const ZoneDetectorSettings& limits, bool softwareSelection,
                  const std::atomic<bool>* dropped) {
  Read read;
  read.file = path;
  const auto stopIfDropped = [dropped] {
    if (dropped && dropped->load()) throw std::runtime_error("The read was given up");
  };
  try {
    step("file");
    stopIfDropped();
    // The host's limit for its own file, white space outside strings aside (earlier versions saved files indented).
    const std::string text = readRegularFile(path, vigil::kMaxSettingsFileBytes, stopIfDropped);
    stopIfDropped();
    boost::property_tree::ptree tree;
    try {
      readJsonText(text, tree);
    } catch (const boost::property_tree::json_parser_error& e) {
      // Named as the file it came from.
      throw boost::property_tree::json_parser_error(e.message(), path, e.line());
    }
    // What an earlier version saved and today's checks refuse opens as it opened then, each change told. Exclusion
    // zones beyond the model's room stay: the page shows them and refuses their upload. The legacy detector node is
    // renamed first, as the host does and the checks do: the mend reads the lists the checks read.
    if (auto node = tree.get_child_optional("Settings")) vigil::migrateLegacyDetector(*node);
    ZoneDetectorSettings roomy = limits;
    roomy.maxExclusionZones = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::string> changes = vigil::mendSavedSettings(tree, roomy);
    for (std::string& change : mendNames(tree)) changes.push_back(std::move(change));
    for (const std::string& change : changes) read.mended.push_back("Zone file '" + path + "': " + change);
    step("check");
    std::string error;
    vigil::VigilJsonValidator validator(limits.evaluationFieldCount);
    if (!validator.validate(tree, error)) throw std::runtime_error(error.empty() ? "Invalid zone settings" : error);
    stopIfDropped();
    vigil::AlertSettingsConverter::transformJson(tree);
    SettingsManager settings(tree);
    // The tree itself: its re-written text is longer than the file, which passed its own limit.
    SettingsManager checked(settings);
    ZoneDetector::validateWithoutPins(checked);
    stopIfDropped();
    step("load");
    auto loaded = std::make_shared<ZoneDetector>(limits);
    loaded->useSoftwareAPICommand = softwareSelection;
    settings.pathResetToRoot();
    loaded->loadReturningPins(settings, read.pins);
    read.detector = std::move(loaded);
  } catch (const std::exception& e) {
    read.detector.reset();
    read.pins.clear();
    read.mended.clear();
    read.refused = e.what();
  }
  return read;
}

Read readReceived(const std::string& text, const ZoneDetectorSettings& limits) {
  Read read;
  try {
    // Before any parsing: a document the zone library refuses for its size is not read.
    if (text.size() > vigil::kMaxRequestBytes)
      throw std::runtime_error("The zone configuration of " + std::to_string(text.size()) +
                               " bytes exceeds the limit of " + std::to_string(vigil::kMaxRequestBytes) + " bytes");
    SettingsManager settings;
    parse(text, settings);
    const std::string refused = checkAsZoneDocument(settings, limits.evaluationFieldCount);
    if (!refused.empty()) throw std::runtime_error(refused);
    read.detector = load(settings, limits, read.pins);
  } catch (const std::exception& e) {
    read.detector.reset();
    read.pins.clear();
    read.refused = e.what();
  }
  return read;
}

std::string expectedReadBack(const std::string& text, const ZoneDetectorSettings& limits) {
  if (text.size() > vigil::kMaxRequestBytes)
    throw std::runtime_error("Input file size exceeds maximum allowable size of " +
                             std::to_string(vigil::kMaxRequestBytes) + " bytes.");
  SettingsManager settings;
  parse(text, settings);
  ZonePins pins;
  const auto read = load(settings, limits, pins);
  return canonicalText(*read, pins);
}

std::string canonicalText(const ZoneDetector& detector, const ZonePins& pins) {
  SettingsManager settings;
  detector.saveWithPins(settings, ZoneDetector::currentAPIVersion(), pins);
  std::ostringstream out;
  settings.saveStream(out, SettingsManager::JSON);
  return out.str();
}

}  // namespace zone_reading
}  // namespace solvane
