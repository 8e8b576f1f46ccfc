#pragma once
// The process-wide table of sensor models, read once from config/sensor_types_info.json beside the
// program (or, when that file is missing or unreadable, from the copy embedded in the library).
//
// Lookups never add entries: a model number or name that the table does not know has no name, belongs
// to no list and has no capability.
//
// Threads: the three model maps are shared by the process and rebuilt whenever a table is read (the instance, a
// tool's or a test's own table); every thread reads them through the static lookups below, which hold the
// maps' lock. An instance's own tree is written only by its constructor.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include <boost/property_tree/ptree_fwd.hpp>

#include "data_recorder/vrec_format.h"

class SensorFrameInterface;

class SensorTypes : public QObject {
  Q_OBJECT

 public:
  enum EModel : int {
    UNKNOWN = -1,
    ALL_SENSORS = 0,
    CONNECTED = 1,
    ONLINE = 2,
    OFFLINE = 3,
    LABELED = 4,
    MALFUNCTIONING = 5,
    PEBBLE_1 = 6,
    PEBBLE_2 = 7,
    PEBBLE_8 = 8,
    PEBBLE = 9,
    FJORD_DUO_PWR = 10,
    FJORD_DUO = 11,
    FJORD_APEX = 12,
    FJORD = 13,
    CREST_LITE = 14,
    CREST_SPAN_PWR = 15,
    CREST_SPAN = 16,
    CREST = 17,
    ORBIT_MAX = 18,
    ORBIT = 19,
    ORBIT_VISTA = 20,
    ORBIT_CUPOLA = 21,
  };
  Q_ENUM(EModel)

  // The table, made on first use (thread-safe).
  static SensorTypes* getInstance();
  static SensorTypes* sensorTypesInstance;

  // Reads the file beside the program, else the embedded copy.
  SensorTypes();
  // Reads the given JSON file (for tools and tests); the embedded copy when it cannot be read.
  explicit SensorTypes(const QString& path);
  ~SensorTypes() override;

  // Where the table came from: the file's path, or the embedded resource path.
  const QString& source() const { return source_; }
  bool isLoaded() const;

  // Name of a model; empty when it has none. Never adds an entry.
  static std::string modelName(EModel model);
  // Model of a name; UNKNOWN when the table has no such name.
  static EModel modelNumber(const std::string& name);
  // Ring count of a model; none when the table gives it none.
  static std::optional<int> ringCount(EModel model);
  // Copies of the model maps as they stand.
  static std::map<EModel, std::string> modelNames();
  static std::map<std::string, EModel> nameModels();
  static std::map<EModel, int> ringCounts();

  bool checkIsFjordSeriesLidar(EModel model) const;
  bool checkIsPebbleSeriesLidar(EModel model) const;
  bool checkCalibrationSupportSensors(EModel model) const;
  bool checkCloudFusedGenerator(EModel model) const;
  bool updateSNMPPebbleOIDS(EModel model) const;
  bool parsePebbleSensors(EModel model) const { return updateSNMPPebbleOIDS(model); }
  bool parseFjordSensors(EModel model) const { return model == FJORD; }
  bool checkVigilSupportSensors(std::string partNumber) const;
  EModel updateNewSensorModel(EModel model, std::string partNumber) const;

  EModel getSensorModelIPAddressV4(std::string host) const;
  EModel getSensorModelIPAddressV6(std::string host) const;
  bool checkSensorModelIPAddressV4(std::string host) const;
  bool checkSensorModelIPAddressV6(std::string host) const;
  EModel getSensorModelCode(const std::string& host) const;
  std::string getSensorDriver(const std::string& modelText) const;

  bool checkSensorSupportIPv6(EModel model, const QString& firmware) const;
  bool checkSensorSupportTLS(EModel model, const QString& firmware) const;
  static int compareVersions(const QString& a, const QString& b);

  double solvaneParseSnmpHfov(EModel model, double value, std::string revision, bool newerRevision) const;
  static EModel getSensorTypeDataRecorder(solvane::data_recorder::ESensorType type);

  void solvaneUpdateSensorDetails(EModel model, std::string& modelString, int& minWidth, int& maxWidth,
                                  std::string& imageUrl, bool& widgetVisible) const;
  void solvaneSetSensorIcon(EModel model, std::string& modelString, int& width, int& height,
                            std::string& imageName) const;
  void updateSensorDetails(const boost::property_tree::ptree& entry, std::string& modelString, int& minWidth,
                           int& maxWidth, std::string& imageUrl, bool& widgetVisible) const;
  void updateSensorIcon(const boost::property_tree::ptree& entry, std::string& modelString, int& width, int& height,
                        std::string& imageName) const;

  std::string getModelTag() const;
  std::string getMacTag() const;
  std::string getSolvaneSensorMac() const;

  // Shows or hides a dashboard tile by the filter entry or model.
  void showSelectedSensorFrame(const EModel& filter, SensorFrameInterface* tile) const;
  void sensorPointCloudSelected();

 signals:
  void notifyPointCloudSelection();

 private:
  void load(const QString& path);
  bool readJson(const QByteArray& bytes);
  void buildMaps();
  bool listHasModel(const char* list, EModel model) const;
  bool supportsFirmware(const char* list, EModel model, const QString& firmware) const;
  EModel firstMemberIn(const char* list, const std::string& host) const;

  // Shared by every instance; guarded by a lock of their own (sensor_types.cpp).
  static std::map<EModel, std::string> MODEL_NAME_MAP;
  static std::map<std::string, EModel> NAME_MODEL_MAP;
  static std::map<EModel, int> MODEL_SENSOR_RINGS_COUNT_MAP;

  // The model table, kept out of this widely included header.
  std::unique_ptr<boost::property_tree::ptree> treeStore_;
  boost::property_tree::ptree& tree_;
  QString source_;
};

Q_DECLARE_METATYPE(SensorTypes::EModel)
