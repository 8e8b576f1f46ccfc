/*
 * Parses a device-information XML document into a property tree and answers the queries from it. A
 * document comes in through the tree constructor or retrieveDeviceInfoFromString, and both then
 * copy the root's leaf fields into the inherited property map. The queries read the tree, not the
 * map, so a later setProperty does not change what infoValue returns. The properties mutex covers
 * only the map, so a document has to be loaded before other threads start querying.
 */
#include "platform/client/device_info_legacy.h"

#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "platform/settings_manager/xml_reader.h"

namespace pt = boost::property_tree;

namespace solvane {
namespace client {

namespace {
const char* kRoot = "DeviceInfo";

template <class T>
std::optional<T> number(const pt::ptree& tree, const std::string& path) {
  auto text = tree.get_optional<std::string>(path);
  if (!text) return std::nullopt;
  try {
    std::string s = *text;
    // lexical_cast rejects surrounding blanks, so " 16 " must first become "16". In a text of
    // blanks only, the first erase empties the string, npos + 1 wraps to 0 in the second, and the
    // failed cast then yields nullopt.
    s.erase(0, s.find_first_not_of(" \t\r\n"));
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    return boost::lexical_cast<T>(s);
  } catch (const boost::bad_lexical_cast&) {
    return std::nullopt;
  }
}
}  // namespace

DeviceInfoLegacy::DeviceInfoLegacy() : tree_(std::make_unique<pt::ptree>()) {}

DeviceInfoLegacy::DeviceInfoLegacy(const pt::ptree& tree) : tree_(std::make_unique<pt::ptree>(tree)) {
  fillProperties();
}

DeviceInfoLegacy::~DeviceInfoLegacy() = default;

const pt::ptree& DeviceInfoLegacy::tree() const { return *tree_; }

bool DeviceInfoLegacy::retrieveDeviceInfoFromString(std::istream& in) {
  std::string text;
  // One byte more than the limit is requested: a document of exactly kMaxDocumentSize bytes
  // passes, while a longer one is detected without reading it whole.
  text.resize(kMaxDocumentSize + 1);
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxDocumentSize) return false;
  text.resize(got);
  // Parsing into a local tree keeps the current document intact if the parser throws or the root
  // is absent.
  pt::ptree tree;
  try {
    readXmlText(text, tree, pt::xml_parser::trim_whitespace);
  } catch (const std::exception&) {
    return false;
  }
  if (!tree.get_child_optional(kRoot)) return false;
  *tree_ = std::move(tree);
  fillProperties();
  return true;
}

void DeviceInfoLegacy::fillProperties() {
  auto root = tree_->get_child_optional(kRoot);
  if (!root) return;
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  for (const auto& child : *root) {
    // Only leaf elements become properties. An element with attributes has an <xmlattr> child, so
    // it is skipped like any nested one.
    if (child.first == "<xmlattr>" || child.first == "<xmlcomment>" || !child.second.empty()) continue;
    // emplace does not overwrite: a property already set stays, and the first of several fields
    // with the same name wins.
    properties_.emplace(child.first, child.second.data());
  }
}

std::string DeviceInfoLegacy::infoValue(const std::string& key) const {
  // The key may be a dotted path below the root, so "calibration.encoder.phase" reaches a nested
  // leaf. A node that has children yields an empty text.
  auto node = tree_->get_child_optional(pt::ptree::path_type(std::string(kRoot) + "." + key, '.'));
  if (!node || !node->empty()) return std::string();
  return node->data();
}

bool DeviceInfoLegacy::encoderTicks(std::optional<std::uint64_t>& ticks) const {
  ticks = number<std::uint64_t>(*tree_, "DeviceInfo.encoderTicks");
  return ticks.has_value();
}

bool DeviceInfoLegacy::calibration(std::vector<float>& angles) const {
  auto lasers = tree_->get_child_optional("DeviceInfo.calibration.lasers");
  if (!lasers) return false;
  std::vector<std::pair<std::size_t, float>> entries;
  std::size_t count = 0;
  for (const auto& child : *lasers) {
    if (child.first != "laser") continue;
    auto value = number<float>(child.second, "v");
    if (!value) return false;
    auto id = number<std::size_t>(child.second, "<xmlattr>.id");
    // A laser without a readable id takes its position in the list; the third one gets 2.
    entries.emplace_back(id ? *id : entries.size(), *value);
    ++count;
  }
  // Ids index the angle table; an id outside the list is a broken document.
  std::vector<float> result(count, 0.0f);
  for (const auto& e : entries) {
    // With three lasers the ids 0 to 2 fit and 3 fails the whole call. The caller's angles are
    // assigned only after every entry has passed.
    if (e.first >= count) return false;
    result[e.first] = e.second;
  }
  angles = std::move(result);
  return true;
}

bool DeviceInfoLegacy::encoderParameters(std::optional<EncoderParameters>& params) const {
  auto amplitude = number<double>(*tree_, "DeviceInfo.calibration.encoder.amplitude");
  auto phase = number<double>(*tree_, "DeviceInfo.calibration.encoder.phase");
  // One of the two values is enough and the other becomes 0: an amplitude of 0.02 alone gives
  // {0.02, 0.0}.
  if (!amplitude && !phase) {
    params.reset();
    return false;
  }
  params = EncoderParameters{amplitude.value_or(0.0), phase.value_or(0.0)};
  return true;
}

bool DeviceInfoLegacy::setupHost(const std::string& ip) {
  if (ip.empty() || !tree_->get_child_optional(kRoot)) return false;
  host_ = ip;
  return true;
}

}  // namespace client
}  // namespace solvane
