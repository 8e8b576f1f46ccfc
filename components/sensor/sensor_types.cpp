/*
 * Answers what a sensor model is and can do from a JSON table, read from the application's config
 * folder or else from the embedded resource. The constructors load the tree and derive from it the
 * static name, number and ring maps; most lookups then turn a model number into its name and
 * search the tree for that name. The maps are shared by all tables and locked, while the tree is
 * filled during construction and read without a lock. Without a table, lookups give neutral
 * answers such as false, UNKNOWN or an empty string. The tile filter at the end works on the
 * sensor's state instead.
 */
#include "components/sensor/sensor_types.h"

#include <iostream>
#include <shared_mutex>
#include <sstream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <boost/property_tree/json_parser.hpp>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_frame_interface.h"
#include "platform/settings_manager/json_reader.h"

namespace pt = boost::property_tree;

SensorTypes* SensorTypes::sensorTypesInstance = nullptr;
// Static, so every table object shares these maps, and the table loaded last decides what all of
// them answer.
std::map<SensorTypes::EModel, std::string> SensorTypes::MODEL_NAME_MAP;
std::map<std::string, SensorTypes::EModel> SensorTypes::NAME_MODEL_MAP;
std::map<SensorTypes::EModel, int> SensorTypes::MODEL_SENSOR_RINGS_COUNT_MAP;

namespace {

const char* const kEmbeddedPath = ":/config/sensor_types_info.json";

// A function-local static is built on first use, so the lock is ready even when another file's
// static initialisation asks for the instance.
std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}

// Guards the three model maps: rebuilt whole by a table's constructor, read by every thread.
std::shared_mutex& mapsMutex() {
  static std::shared_mutex m;
  return m;
}

// Direct child by exact key (names may hold '.').
const pt::ptree* child(const pt::ptree& tree, const std::string& key) {
  // get_child() would split a key at its dots and look for "2" below "10" when asked for "10.2".
  // The pointer leads into the tree and holds only while that tree is unchanged.
  auto it = tree.find(key);
  return it == tree.not_found() ? nullptr : &it->second;
}

}  // namespace

// The first call reads the table while holding the lock, so other threads wait for a finished
// instance. After the instance is destroyed, the next call makes a new one.
SensorTypes* SensorTypes::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  if (!sensorTypesInstance) sensorTypesInstance = new SensorTypes();
  return sensorTypesInstance;
}

SensorTypes::SensorTypes()
    : QObject(nullptr), treeStore_(std::make_unique<pt::ptree>()), tree_(*treeStore_) {
  // Relative to the executable, not to the working directory, which depends on how the application
  // was started.
  load(QDir::cleanPath(QCoreApplication::applicationDirPath() + "/config/sensor_types_info.json"));
}

// A table made this way does not become the shared instance, but loading it still replaces the
// shared maps.
SensorTypes::SensorTypes(const QString& path)
    : QObject(nullptr), treeStore_(std::make_unique<pt::ptree>()), tree_(*treeStore_) {
  load(path);
}

bool SensorTypes::isLoaded() const { return !tree_.empty(); }

SensorTypes::~SensorTypes() {
  // Only the shared instance resets the pointer; the end of a table made from a path leaves it
  // alone.
  if (sensorTypesInstance == this) sensorTypesInstance = nullptr;
}

// The embedded copy is used when the file is absent, cannot be opened, does not parse or lacks the
// model list. source_ records which of the two was taken.
void SensorTypes::load(const QString& path) {
  QFileInfo info(path);
  if (info.exists() && info.isFile()) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && readJson(file.readAll())) source_ = path;
  }
  if (tree_.empty()) {
    QFile file(kEmbeddedPath);
    if (file.open(QIODevice::ReadOnly) && readJson(file.readAll())) source_ = kEmbeddedPath;
  }
  if (!tree_.empty()) buildMaps();
}

// Parses into a local tree and swaps it in only once the model list is found, so a failed read
// leaves tree_ empty for load() to try the embedded copy.
bool SensorTypes::readJson(const QByteArray& bytes) {
  try {
    pt::ptree tree;
    solvane::readJsonText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), tree);
    const pt::ptree* models = child(tree, "ENUM_SENSOR_MODELS_LIST");
    if (!models || models->empty()) throw std::runtime_error("no ENUM_SENSOR_MODELS_LIST");
    tree_.swap(tree);
    return true;
  } catch (const std::exception& e) {
    std::cout << "Exception checking: " << e.what() << std::endl;
    return false;
  }
}

void SensorTypes::buildMaps() {
  // Built aside and swapped in under the lock, so a reader sees one table or the other, never half of one.
  std::map<EModel, std::string> names;
  std::map<std::string, EModel> models;
  std::map<EModel, int> ringsOf;
  // A model's number is its position in the list, starting at -1: the first name gets -1, the
  // second 0, the third 1. The list must keep the order of EModel, and a name inserted in the
  // middle renumbers all that follow.
  int n = -1;
  for (const auto& member : *child(tree_, "ENUM_SENSOR_MODELS_LIST")) {
    names[static_cast<EModel>(n)] = member.first;
    models[member.first] = static_cast<EModel>(n);
    ++n;
  }
  const pt::ptree* rings = child(tree_, "SENSOR_RINGS");
  for (int m = -1; m <= ORBIT_CUPOLA; ++m) {
    // Numbers from 0 up to PEBBLE_1 get no ring count, so ringCount() returns nullopt for them
    // even if the table lists one.
    if (m >= 0 && m < PEBBLE_1) continue;
    auto name = names.find(static_cast<EModel>(m));
    if (!rings || name == names.end()) continue;
    if (const pt::ptree* count = child(*rings, name->second)) {
      // A count that is not a whole number is left out instead of throwing.
      if (auto v = count->get_value_optional<int>()) ringsOf[static_cast<EModel>(m)] = *v;
    }
  }
  std::unique_lock<std::shared_mutex> lock(mapsMutex());
  MODEL_NAME_MAP.swap(names);
  NAME_MODEL_MAP.swap(models);
  MODEL_SENSOR_RINGS_COUNT_MAP.swap(ringsOf);
}

// Returns a copy, since the maps may be swapped as soon as the lock is released. An empty string
// means the number is not in the table, which callers test for.
std::string SensorTypes::modelName(EModel model) {
  std::shared_lock<std::shared_mutex> lock(mapsMutex());
  auto it = MODEL_NAME_MAP.find(model);
  return it == MODEL_NAME_MAP.end() ? std::string() : it->second;
}

SensorTypes::EModel SensorTypes::modelNumber(const std::string& name) {
  std::shared_lock<std::shared_mutex> lock(mapsMutex());
  auto it = NAME_MODEL_MAP.find(name);
  return it == NAME_MODEL_MAP.end() ? UNKNOWN : it->second;
}

std::optional<int> SensorTypes::ringCount(EModel model) {
  std::shared_lock<std::shared_mutex> lock(mapsMutex());
  auto it = MODEL_SENSOR_RINGS_COUNT_MAP.find(model);
  if (it == MODEL_SENSOR_RINGS_COUNT_MAP.end()) return std::nullopt;
  return it->second;
}

std::map<SensorTypes::EModel, std::string> SensorTypes::modelNames() {
  std::shared_lock<std::shared_mutex> lock(mapsMutex());
  return MODEL_NAME_MAP;
}

std::map<std::string, SensorTypes::EModel> SensorTypes::nameModels() {
  std::shared_lock<std::shared_mutex> lock(mapsMutex());
  return NAME_MODEL_MAP;
}

std::map<SensorTypes::EModel, int> SensorTypes::ringCounts() {
  std::shared_lock<std::shared_mutex> lock(mapsMutex());
  return MODEL_SENSOR_RINGS_COUNT_MAP;
}

// Only the presence of the key counts, not its value: a model listed with false or 0 is still a
// member.
bool SensorTypes::listHasModel(const char* list, EModel model) const {
  const std::string name = modelName(model);
  if (name.empty()) return false;
  const pt::ptree* node = child(tree_, list);
  return node && child(*node, name);
}

bool SensorTypes::checkIsFjordSeriesLidar(EModel model) const { return listHasModel("FJORD_SERIES_LIDARS", model); }
bool SensorTypes::checkIsPebbleSeriesLidar(EModel model) const {
  return listHasModel("PEBBLE_SERIES_LIDARS", model);
}
bool SensorTypes::checkCalibrationSupportSensors(EModel model) const {
  return listHasModel("CALIBRATION_SUPPORT_SENSORS", model);
}
bool SensorTypes::checkCloudFusedGenerator(EModel model) const { return listHasModel("CLOUD_FUSED_GENERATOR", model); }
bool SensorTypes::updateSNMPPebbleOIDS(EModel model) const { return listHasModel("SNMP_PEBBLE_OIDS", model); }

// Matches when a key is the beginning of the part number. The comparison is case-sensitive, so
// parsePartNumberString passes the number in upper case.
bool SensorTypes::checkVigilSupportSensors(std::string partNumber) const {
  const pt::ptree* node = child(tree_, "VIGIL_SUPPORT_SENSORS");
  if (!node) return false;
  for (const auto& member : *node)
    if (partNumber.compare(0, member.first.size(), member.first) == 0) return true;
  return false;
}

// The first name in table order that begins the part number wins, so order matters where one name
// starts another: with "AB" listed before "AB-1", the part "AB-10" becomes "AB".
SensorTypes::EModel SensorTypes::updateNewSensorModel(EModel model, std::string partNumber) const {
  const pt::ptree* node = child(tree_, "ENUM_SENSOR_MODELS_LIST");
  if (!node) return model;
  for (const auto& member : *node) {
    if (partNumber.compare(0, member.first.size(), member.first) != 0) continue;
    const EModel named = modelNumber(member.first);
    // A match that yields UNKNOWN does not overwrite the model the sensor already has.
    return named == UNKNOWN ? model : named;
  }
  return model;
}

SensorTypes::EModel SensorTypes::firstMemberIn(const char* list, const std::string& host) const {
  const pt::ptree* node = child(tree_, list);
  if (!node) return UNKNOWN;
  for (const auto& member : *node) {
    if (host.find(member.first) == std::string::npos) continue;
    return modelNumber(member.first);
  }
  return UNKNOWN;
}

SensorTypes::EModel SensorTypes::getSensorModelIPAddressV4(std::string host) const {
  return firstMemberIn("SENSOR_MODELS_IP_ADDRESS_V4", host);
}
SensorTypes::EModel SensorTypes::getSensorModelIPAddressV6(std::string host) const {
  return firstMemberIn("SENSOR_MODELS_IP_ADDRESS_V6", host);
}

bool SensorTypes::checkSensorModelIPAddressV4(std::string host) const {
  const pt::ptree* node = child(tree_, "SENSOR_MODELS_IP_ADDRESS_V4");
  if (!node) return false;
  for (const auto& member : *node)
    if (host.find(member.first) != std::string::npos) return true;
  return false;
}

bool SensorTypes::checkSensorModelIPAddressV6(std::string host) const {
  const pt::ptree* node = child(tree_, "SENSOR_MODELS_IP_ADDRESS_V6");
  if (!node) return false;
  for (const auto& member : *node)
    if (host.find(member.first) != std::string::npos) return true;
  return false;
}

// The V6 list is consulted only when the V4 list gives no model.
SensorTypes::EModel SensorTypes::getSensorModelCode(const std::string& host) const {
  EModel m = getSensorModelIPAddressV4(host);
  return m != UNKNOWN ? m : getSensorModelIPAddressV6(host);
}

// The first key contained in the text decides, and its value is the driver's name; an empty string
// means that no driver is listed.
std::string SensorTypes::getSensorDriver(const std::string& modelText) const {
  const pt::ptree* node = child(tree_, "SENSOR_MODEL_TO_DRIVER");
  if (!node) return std::string();
  for (const auto& member : *node)
    if (modelText.find(member.first) != std::string::npos) return member.second.get_value<std::string>();
  return std::string();
}

// Compares part by part as numbers, not as text, so "3.10" is newer than "3.9". A part that is not
// a number counts as 0, which makes "3.x" equal to "3.0". Returns 1, -1 or 0.
int SensorTypes::compareVersions(const QString& a, const QString& b) {
  const QStringList pa = a.split('.', Qt::KeepEmptyParts);
  const QStringList pb = b.split('.', Qt::KeepEmptyParts);
  auto value = [](const QString& s) {
    bool ok = false;
    const long long v = s.toLongLong(&ok);
    return ok ? v : 0LL;
  };
  const int common = std::min(pa.size(), pb.size());
  for (int i = 0; i < common; ++i) {
    const long long va = value(pa[i]), vb = value(pb[i]);
    if (vb < va) return 1;
    if (vb > va) return -1;
  }
  long long restA = 0, restB = 0;
  for (int i = common; i < pa.size(); ++i) restA += value(pa[i]);
  for (int i = common; i < pb.size(); ++i) restB += value(pb[i]);
  if (restA > restB) return 1;
  if (restA < restB) return -1;
  return 0;
}

// True when the firmware is at least the minimum listed for the model. An unknown model or any
// missing entry on the way to that minimum means not supported.
bool SensorTypes::supportsFirmware(const char* list, EModel model, const QString& firmware) const {
  if (model == UNKNOWN) return false;
  const std::string name = modelName(model);
  const pt::ptree* node = child(tree_, list);
  if (name.empty() || !node) return false;
  const pt::ptree* entry = child(*node, name);
  if (!entry) return false;
  const pt::ptree* version = child(*entry, "supported_firmware_version");
  if (!version) return false;
  // Only the text after the last semicolon is compared, so "A;3.0.41" is judged as "3.0.41";
  // without a semicolon the whole text is used.
  const int cut = firmware.lastIndexOf(';');
  const QString own = cut < 0 ? firmware : firmware.mid(cut + 1);
  return compareVersions(own, QString::fromStdString(version->get_value<std::string>())) >= 0;
}

bool SensorTypes::checkSensorSupportIPv6(EModel model, const QString& firmware) const {
  return supportsFirmware("IP_ADDRESS_V6_SUPPORTED_SENSORS_INFO", model, firmware);
}

bool SensorTypes::checkSensorSupportTLS(EModel model, const QString& firmware) const {
  return supportsFirmware("TLS_SUPPORTED_SENSORS_INFO", model, firmware);
}

// Scales a raw angle by the group the model is listed in: 35999 becomes 359.99 in the Pebble
// series, and 3599 becomes 359.9 in the Fjord series. -1 means that no rule applies.
double SensorTypes::solvaneParseSnmpHfov(EModel model, double value, std::string revision, bool newerRevision) const {
  const std::string name = modelName(model);
  const pt::ptree* node = child(tree_, "PARSE_SNMPH_FOV");
  if (name.empty() || !node) return -1;
  const pt::ptree* pebble = child(*node, "PEBBLE_SERIES");
  if (pebble && child(*pebble, name)) return value / 100.0;
  const pt::ptree* fjord = child(*node, "FJORD_SERIES");
  if (fjord && child(*fjord, name)) return value / 10.0;
  if (child(*node, name)) {
    // Here a full turn is 10400 units, so 5200 is 180 degrees. D5 must be tested first, because
    // setRevision() counts it among the newer revisions, which use tenths.
    if (revision == "D5") return value * 360.0 / 10400.0;
    if (newerRevision) return value / 10.0;
    return -1;
  }
  return -1;
}

// Maps the recorder's own type numbers to models; the cast to int lets values without a case end
// as UNKNOWN.
SensorTypes::EModel SensorTypes::getSensorTypeDataRecorder(solvane::data_recorder::ESensorType type) {
  switch (static_cast<int>(type)) {
    case 1:
      return FJORD;
    case 2:
      return PEBBLE;
    case 10:
      return ORBIT_CUPOLA;
    default:
      return UNKNOWN;
  }
}

// get_child() throws on a missing key and get_value() on text it cannot convert;
// solvaneUpdateSensorDetails catches both.
void SensorTypes::updateSensorDetails(const pt::ptree& entry, std::string& modelString, int& minWidth, int& maxWidth,
                                      std::string& imageUrl, bool& widgetVisible) const {
  // Read all first, so that a missing key leaves every output as it was.
  const std::string ms = entry.get_child("model_string").get_value<std::string>();
  const int minW = entry.get_child("min_width").get_value<int>();
  const int maxW = entry.get_child("max_width").get_value<int>();
  const std::string url = entry.get_child("image_url").get_value<std::string>();
  // Has to be a number in the table: a JSON true does not convert to int and would throw.
  const int visible = entry.get_child("widget_visibility").get_value<int>();
  modelString = ms;
  minWidth = minW;
  maxWidth = maxW;
  imageUrl = url;
  widgetVisible = visible != 0;
}

void SensorTypes::updateSensorIcon(const pt::ptree& entry, std::string& modelString, int& width, int& height,
                                   std::string& imageName) const {
  // As in updateSensorDetails, all values are read before any output is assigned, so a throw
  // changes nothing.
  const std::string ms = entry.get_child("model_string").get_value<std::string>();
  const int w = entry.get_child("width").get_value<int>();
  const int h = entry.get_child("height").get_value<int>();
  const std::string image = entry.get_child("image_name").get_value<std::string>();
  modelString = ms;
  width = w;
  height = h;
  imageName = image;
}

void SensorTypes::solvaneUpdateSensorDetails(EModel model, std::string& modelString, int& minWidth, int& maxWidth,
                                             std::string& imageUrl, bool& widgetVisible) const {
  const std::string name = modelName(model);
  // An unknown model returns quietly, whereas a number missing from the table has an empty name,
  // finds no entry and is reported below. Either way the caller's values stay as they were.
  if (name.find("UNKNOWN") != std::string::npos) return;
  try {
    const pt::ptree* details = child(tree_, "SENSORS_DETAILS");
    const pt::ptree* entry = details ? child(*details, name) : nullptr;
    if (!entry) throw std::runtime_error("no details for model '" + name + "'");
    updateSensorDetails(*entry, modelString, minWidth, maxWidth, imageUrl, widgetVisible);
  } catch (const std::exception& e) {
    std::cerr << "\nsolvaneUpdateSensorDetails failed: " << e.what();
  } catch (...) {
    std::cerr << "\nsolvaneUpdateSensorDetails failed";
  }
}

void SensorTypes::solvaneSetSensorIcon(EModel model, std::string& modelString, int& width, int& height,
                                       std::string& imageName) const {
  std::string name = modelName(model);
  // Unlike the details, an icon is wanted for unidentified sensors too, so they borrow the "Fjord"
  // entry.
  if (name.empty() || name.find("UNKNOWN") != std::string::npos) name = "Fjord";
  try {
    const pt::ptree* details = child(tree_, "SENSORS_DETAILS");
    const pt::ptree* entry = details ? child(*details, name) : nullptr;
    if (!entry) throw std::runtime_error("no icon for model '" + name + "'");
    updateSensorIcon(*entry, modelString, width, height, imageName);
  } catch (const std::exception& e) {
    // Failures are printed and not passed on, so callers should set usable defaults before the
    // call.
    std::cerr << "\nsolvaneSetSensorIcon failed: " << e.what();
  } catch (...) {
    std::cerr << "\nsolvaneSetSensorIcon failed";
  }
}

// The default keeps a missing tag from throwing.
std::string SensorTypes::getModelTag() const { return tree_.get<std::string>("model_tag", std::string()); }
std::string SensorTypes::getMacTag() const { return tree_.get<std::string>("mac_tag", std::string()); }
std::string SensorTypes::getSolvaneSensorMac() const {
  return tree_.get<std::string>("solvane_sensor_mac", std::string());
}

// Shows or hides one tile for the chosen filter, which is either a state such as ONLINE or a
// sensor model, both carried in one enum. Early returns leave the tile as it is.
void SensorTypes::showSelectedSensorFrame(const EModel& filter, SensorFrameInterface* tile) const {
  if (!tile) return;
  QSharedPointer<Sensor> sensor = tile->getSensor();
  if (!sensor) return;
  bool show = false;
  switch (static_cast<int>(filter)) {
    case ALL_SENSORS:
      show = true;
      break;
    case CONNECTED:
      // This filter goes by isSelected(), not by isConnected().
      show = sensor->isSelected();
      break;
    case ONLINE:
      show = !sensor->isOffline() && (sensor->isFound() || sensor->isConnected() || sensor->isSelected());
      break;
    case OFFLINE:
      // A sensor added by address that was neither found nor named stays hidden, and so does one
      // with an error.
      show = sensor->isOffline() && !sensor->isError() &&
             (!sensor->isFromIp() || sensor->isFound() || sensor->isNamed());
      break;
    case LABELED:
      show = sensor->isNamed();
      break;
    case MALFUNCTIONING:
      show = !sensor->isOffline() && sensor->isError() && sensor->isFound() && sensor->isConnected();
      break;
    case PEBBLE:
      return;
    default:
      // Numbers outside the enum's range leave the tile untouched; any other remaining value is
      // compared with the sensor's model.
      if (filter > ORBIT_CUPOLA || filter < ALL_SENSORS) return;
      show = sensor->getModel() == filter;
  }
  if (show)
    tile->show();
  else
    tile->hide();
}

void SensorTypes::sensorPointCloudSelected() { emit notifyPointCloudSelection(); }
