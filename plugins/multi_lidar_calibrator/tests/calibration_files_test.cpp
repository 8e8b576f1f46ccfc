// The calibration file and its INI export, read back by plain Python (xml.etree, configparser), and the
// page's bookkeeping of sensor records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"
#include "plugins/multi_lidar_calibrator/data/calibration_file_format.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

using calib_test::jsonMatrix;
using calib_test::near;
using calib_test::pose;
using calib_test::readWithPython;
using solvane::Pose;

namespace {

// Writes calibrations with CalibrationStore and checks them with an independent Python reader and
// with a second store on a fresh graph. Calibration wires up the parts: addSensor() enters a
// sensor in the live map and places its frame in the shared graph, the store writes both to the
// working copy, and the directory turns that into the accepted file. The INI export is then
// compared with values recomputed from the XML. Other tests cover unusable names, unreadable or
// unwritable files, switching directories, the sensor records and the renaming of reserved frames.
const QString kWorld = QStringLiteral("world_reference_sensor");

// A page's worth of calibration state on one directory: graph, world manager, store, directory, live sensors.
struct Calibration {
  // Members are initialised in the order they are declared, and that order matters: dirPath needs
  // tmp, world and store need graph, and the store's lookup reads live.
  QTemporaryDir tmp;
  QString dirPath = tmp.filePath(QStringLiteral("site"));
  QSharedPointer<solvane::TransformManager> graph = QSharedPointer<solvane::TransformManager>::create();
  WorldTransformationManager world{nullptr, graph};
  QMap<QString, LiveSensorInfo> live;
  // The lookup stands in for the page's connected sensors. For a MAC that is not in the live map
  // it returns false and leaves info untouched, and the store then has to rely on its own records.
  CalibrationStore store{graph, [this](const QString& mac, LiveSensorInfo& info) {
                           auto it = live.constFind(mac);
                           if (it == live.constEnd()) return false;
                           info = *it;
                           return true;
                         }};
  CalibrationDirectory directory;

  // The directory is opened first because that creates the working copy; without one, loading
  // returns false. EXPECT is used since the ASSERT macros return from the function and cannot be
  // used in a constructor.
  Calibration() {
    QDir().mkpath(dirPath);
    EXPECT_TRUE(directory.openDirectory(dirPath));
    EXPECT_TRUE(store.loadCalibrationDirectory(dirPath));
  }
  // The MAC is both the key in the live map and the name of the frame in the graph, which is how
  // the store brings a sensor's name and address together with its pose.
  void addSensor(const QString& mac, const QString& name, const QString& ip, const Pose& p,
                 std::map<std::string, std::string> properties = {}) {
    // The last field marks a secured sensor; sensors added here are not secured.
    live.insert(mac, LiveSensorInfo{name, ip, std::move(properties), false});
    world.updateCloudToWorldPose(mac, p);
  }
  QString file(const QString& name) const { return QDir(dirPath).filePath(name); }
  QString working() const { return file(CalibrationDirectory::ALIGNMENT_TEMP_FILE); }
  QString accepted() const { return file(CalibrationDirectory::ALIGNMENT_FILE); }
  QString ini() const { return file(CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE); }
};

// Keyed by the MAC as written in the file, so the reserved records appear under "world" and
// "fused". Two records with the same MAC would collapse into one, which the size check in the
// caller would notice.
QMap<QString, QJsonObject> lidarsByMac(const QJsonObject& read) {
  QMap<QString, QJsonObject> out;
  for (const QJsonValue& v : read["lidars"].toArray()) out.insert(v["mac"].toString(), v.toObject());
  return out;
}

}  // namespace

// Takes three sensors through the whole path: working copy, accepted file, INI export, Python
// reader, and finally a second store that knows only the directory.
TEST(CalibrationFile, ThreeSensorCalibrationReadsBackAsTheCloudToWorldPoses) {
  Calibration c;
  const QString a = QStringLiteral("00:11:22:33:44:01"), b = QStringLiteral("00:11:22:33:44:02"),
                d = QStringLiteral("00:11:22:33:44:03");
  // Only model and serialNumber can be written. The others have a space, a dot, a reserved name,
  // an xml prefix or a leading digit in the key, or, for note, a control character in the value
  // that XML 1.0 does not allow.
  c.addSensor(a, QStringLiteral("front"), QStringLiteral("10.0.0.1"), pose(0, 0, 2.1f, 0, 1.5f, -0.5f),
              {{"model", "Fjord"}, {"serialNumber", "S-1"}, {"bad key", "x"}, {"a.b", "y"}, {"mac", "evil"},
               {"xmlVersion", "z"}, {"9lives", "n"}, {"note", std::string("bell\x07")}});
  c.addSensor(b, QStringLiteral("rear left"), QStringLiteral("10.0.0.2"), pose(-4.2f, 1.3f, 2.0f, 175, -2, 3));
  c.addSensor(d, QStringLiteral("top"), QStringLiteral("10.0.0.3"), pose(1.5f, -6, 3.2f, -60, 0.5f, 12));
  c.world.worldTransformUpdated(pose(0.5f, 0.25f, 0, 10, 0, 0));  // the world transform moves all three

  // This writes the working copy only. The accepted file read below comes from
  // saveAcceptedChanges(), so the copying step is tested too.
  ASSERT_TRUE(c.store.saveAlignedCloudInfo({a, b, d})) << c.store.lastError().toStdString();
  c.directory.setDirty();
  ASSERT_TRUE(c.directory.saveAcceptedChanges());
  ASSERT_TRUE(c.store.storeRampartCalibrations()) << c.store.lastError().toStdString();

  const QJsonObject read = readWithPython(c.accepted());
  ASSERT_FALSE(read.contains("error")) << read["error"].toString().toStdString();
  const QJsonObject transforms = read["transforms"].toObject();
  // Pairs each MAC, the frame name in the graph, with the sensor name that replaces it in the
  // file.
  const std::pair<QString, QString> sensors[] = {{a, "front"}, {b, "rear left"}, {d, "top"}};
  for (const auto& s : sensors) {
    ASSERT_TRUE(transforms.contains(s.second)) << s.second.toStdString();
    EXPECT_TRUE(near(jsonMatrix(transforms[s.second]), c.world.getCloudToWorldTransform(s.first).toTransform(), 1e-5f))
        << s.second.toStdString();
  }
  // The world transform is stored as the pose of the fused frame, so it has to survive the round
  // trip as well.
  EXPECT_TRUE(near(jsonMatrix(transforms["fused"]), c.world.getWorldTransform().toTransform(), 1e-5f));

  // Reserved frames under their file names; device properties only under usable element names, after mac.
  const auto lidars = lidarsByMac(read);
  // Three sensors plus the two reserved frames, world and fused.
  EXPECT_EQ(lidars.size(), 5);
  EXPECT_EQ(lidars["world"]["frameName"].toString(), "world");
  EXPECT_EQ(lidars["world"]["ip"].toString(), "world");
  EXPECT_EQ(lidars["fused"]["frameName"].toString(), "fused");
  EXPECT_EQ(lidars[a]["ip"].toString(), "10.0.0.1");
  // Comparing arrays checks the order as well as the content: the three fixed elements come first,
  // then the two usable properties, and nothing of the other six.
  EXPECT_EQ(lidars[a]["order"].toArray(),
            (QJsonArray{"frameName", "ip", "mac", "model", "serialNumber"}));
  EXPECT_EQ(lidars[b]["order"].toArray(), (QJsonArray{"frameName", "ip", "mac"}));

  // Reopening the directory restores frame names, records and poses.
  auto graph2 = QSharedPointer<solvane::TransformManager>::create();
  // This store has a new graph and no live lookup, so names, addresses and poses can only come
  // from the file.
  CalibrationStore reopened(graph2);
  ASSERT_TRUE(reopened.loadCalibrationDirectory(c.dirPath));
  WorldTransformationManager world2(nullptr, graph2);
  for (const auto& s : sensors) {
    EXPECT_TRUE(graph2->hasFrame(s.first.toStdString()));
    EXPECT_EQ(reopened.calibratedSensors().value(s.first).name, s.second);
    EXPECT_TRUE(near(world2.getCloudToWorldTransform(s.first).toTransform(),
                     c.world.getCloudToWorldTransform(s.first).toTransform(), 1e-6f));
  }
  // The file says "world", and loading turns it back into the internal name, for the address too.
  EXPECT_EQ(reopened.calibratedSensors().value(kWorld).ip, kWorld);
  EXPECT_EQ(reopened.calibratedSensors().size(), 5);
}

TEST(CalibrationFile, IniExportMatchesARecomputationFromTheXml) {
  Calibration c;
  const QString a = QStringLiteral("00.11.22.33.44.0a");  // dots must not split a section name
  const QString b = QStringLiteral("00:11:22:33:44:0b");
  c.addSensor(a, QStringLiteral("A"), QStringLiteral("192.168.1.10"), pose(1, 2, 3, 0, 0, 0));
  c.addSensor(b, QStringLiteral("B"), QStringLiteral("192.168.1.11"), pose(-2, 5, 1.5f, 120, -7, 4));
  ASSERT_TRUE(c.store.saveAlignedCloudInfo({a, b}));
  ASSERT_TRUE(c.store.storeRampartCalibrations());

  // The reader gets both files and returns two numbers for each key, so that the export can be
  // held against the poses in the XML.
  const QJsonObject read = readWithPython(c.working(), c.ini());
  ASSERT_FALSE(read.contains("error")) << read["error"].toString().toStdString();
  EXPECT_EQ(read["ini_version"].toString(), "1.0");
  const QJsonObject ini = read["ini"].toObject();
  // A, B and the world: every pair in both directions; the fused reference never appears.
  QStringList sections = ini.keys();
  sections.sort();
  // Three frames give three pairs, and each pair has a section for either direction, six in all.
  // Both lists are sorted because comparing them depends on order.
  QStringList expected{a + "/" + b, b + "/" + a, a + "/" + kWorld, kWorld + "/" + a, b + "/" + kWorld, kWorld + "/" + b};
  expected.sort();
  EXPECT_EQ(sections, expected);
  for (const QString& name : sections) {
    const QJsonObject s = ini[name].toObject();
    for (const char* key : {"rampart_yaw", "rampart_pitch", "rampart_roll"})
      EXPECT_NEAR(s[key].toArray()[0].toDouble(), s[key].toArray()[1].toDouble(), 2e-3) << name.toStdString() << key;
    for (const char* key : {"rampart_x", "rampart_y", "rampart_z"})
      EXPECT_NEAR(s[key].toArray()[0].toDouble(), s[key].toArray()[1].toDouble(), 1e-4) << name.toStdString() << key;
  }
  // A pure translation (1, 2, 3) of A in the world: x and y exchanged, the inverse's translation.
  const QJsonObject aw = ini[a + "/" + kWorld].toObject();
  // A sits at (1, 2, 3) without rotation, so the inverse translation is (-1, -2, -3). With x and y
  // exchanged this becomes (-2, -1, -3).
  EXPECT_NEAR(aw["rampart_x"].toArray()[0].toDouble(), -2.0, 1e-6);
  EXPECT_NEAR(aw["rampart_y"].toArray()[0].toDouble(), -1.0, 1e-6);
  EXPECT_NEAR(aw["rampart_z"].toArray()[0].toDouble(), -3.0, 1e-6);
  EXPECT_NEAR(aw["rampart_yaw"].toArray()[0].toDouble(), 0.0, 1e-6);
  const QJsonObject wa = ini[kWorld + "/" + a].toObject();
  // The opposite direction holds the translation itself, so x takes the 2 that was y.
  EXPECT_NEAR(wa["rampart_x"].toArray()[0].toDouble(), 2.0, 1e-6);
  // Address and MAC of the first frame, then of the second. The world has no address, so its
  // internal name fills both places.
  EXPECT_EQ(aw["addresses"].toArray(), (QJsonArray{"192.168.1.10", a, kWorld, kWorld}));
}

// Sensor names serve as frame names in the file, so they must be unique, printable and different
// from the reserved ones. Whatever breaks this is written under its MAC, which still identifies
// the sensor.
TEST(CalibrationFile, UnusableSensorNamesFallBackToTheMac) {
  Calibration c;
  struct Case {
    const char* mac;
    const char* name;
    bool keepsName;
  };
  // Both sensors called "dup" lose the name, so the outcome does not depend on which is written
  // first. The seventh carries the MAC of the eighth, which the eighth needs for itself because
  // its own name is blank.
  const Case cases[] = {
      {"aa:00:00:00:00:01", "", false},
      {"aa:00:00:00:00:02", "world", false},
      {"aa:00:00:00:00:03", "fused", false},
      {"aa:00:00:00:00:04", "world_reference_sensor", false},
      {"aa:00:00:00:00:05", "dup", false},
      {"aa:00:00:00:00:06", "dup", false},
      {"aa:00:00:00:00:07", "aa:00:00:00:00:08", false},  // another sensor's MAC
      {"aa:00:00:00:00:08", "   ", false},
      {"aa:00:00:00:00:09", "line\nbreak", false},
      {"aa:00:00:00:00:10", "Front Left", true},
  };
  QSet<QString> macs;
  int i = 0;
  for (const Case& k : cases) {
    ++i;
    // Each sensor gets a pose of its own, for example 3 and 30 for the third, so a pose written
    // under the wrong name would show.
    c.addSensor(k.mac, QString::fromUtf8(k.name), QStringLiteral("10.1.0.%1").arg(i),
                pose(static_cast<float>(i), 0, 0, static_cast<float>(10 * i), 0, 0));
    macs.insert(k.mac);
  }
  ASSERT_TRUE(c.store.saveAlignedCloudInfo(macs)) << c.store.lastError().toStdString();

  const QJsonObject read = readWithPython(c.working());
  ASSERT_FALSE(read.contains("error")) << read["error"].toString().toStdString();
  const auto lidars = lidarsByMac(read);
  const QJsonObject transforms = read["transforms"].toObject();
  for (const Case& k : cases) {
    // The name expected in the file: the sensor's own if it is usable, otherwise the MAC.
    const QString fileName = k.keepsName ? QString::fromUtf8(k.name) : QString(k.mac);
    EXPECT_EQ(lidars[k.mac]["frameName"].toString(), fileName) << k.mac;
    ASSERT_TRUE(transforms.contains(fileName)) << k.mac;
    EXPECT_TRUE(near(jsonMatrix(transforms[fileName]), c.world.getCloudToWorldTransform(k.mac).toTransform(), 1e-5f))
        << k.mac;
  }
  // Read back, every frame is its own MAC again.
  auto graph2 = QSharedPointer<solvane::TransformManager>::create();
  CalibrationStore reopened(graph2);
  // The trailing slash checks that the path need not be in its shortest form.
  ASSERT_TRUE(reopened.loadCalibrationDirectory(c.dirPath + "/"));
  WorldTransformationManager world2(nullptr, graph2);
  for (const Case& k : cases)
    EXPECT_TRUE(near(world2.getCloudToWorldTransform(k.mac).toTransform(),
                     c.world.getCloudToWorldTransform(k.mac).toTransform(), 1e-6f))
        << k.mac;
}

TEST(CalibrationFile, WorkingCopyStates) {
  // Missing: nothing loaded, quietly. Empty: nothing loaded, fine. Unreadable: reported, and never overwritten.
  Calibration c;
  // The constructor has already opened the directory, so the working copy exists and must be
  // removed to get the missing state.
  QFile::remove(c.working());
  EXPECT_FALSE(c.store.loadCalibrationDirectory(c.dirPath));
  // A missing file returns false like a broken one; the empty error text is what tells the two
  // apart.
  EXPECT_TRUE(c.store.lastError().isEmpty());

  // White space alone counts as empty, so this loads successfully instead of being reported as bad
  // XML.
  ASSERT_TRUE(calib_test::writeText(c.working(), "  \n"));
  EXPECT_TRUE(c.store.loadCalibrationDirectory(c.dirPath));
  // The fused frame is there even when the file supplies no frames.
  EXPECT_TRUE(c.graph->hasFrame("fused_reference_sensor"));

  const QByteArray broken = "<Settings><Transforms><Transform><fromFrameName>x</fromFrameName>";
  ASSERT_TRUE(calib_test::writeText(c.working(), broken));
  EXPECT_FALSE(c.store.loadCalibrationDirectory(c.dirPath));
  EXPECT_TRUE(c.store.lastError().contains(c.working())) << c.store.lastError().toStdString();
  c.addSensor(QStringLiteral("00:00:00:00:00:01"), QStringLiteral("n"), QStringLiteral("1.2.3.4"), Pose());
  // After a failed load a save is refused as well, otherwise it would replace a file whose content
  // the user may still want to rescue.
  EXPECT_FALSE(c.store.saveAlignedCloudInfo({QStringLiteral("00:00:00:00:00:01")}));
  EXPECT_FALSE(c.store.lastError().isEmpty());
  EXPECT_EQ(calib_test::readAll(c.working()), broken);

  // Nested 30 000 levels deep (210 kB): refused with the reason before the reader could overflow its stack.
  QByteArray deep = "<Settings>";
  for (int i = 0; i < 30000; ++i) deep += "<Transforms>";
  ASSERT_TRUE(calib_test::writeText(c.working(), deep));
  EXPECT_FALSE(c.store.loadCalibrationDirectory(c.dirPath));
  EXPECT_TRUE(c.store.lastError().contains(c.working() + "(1): elements nested deeper than 64 levels"))
      << c.store.lastError().toStdString();
  EXPECT_EQ(calib_test::readAll(c.working()), deep);

  // Well-formed but a Transform without numbers: reported too, and the graph keeps nothing of it.
  ASSERT_TRUE(calib_test::writeText(
      c.working(), "<Settings><Transforms><Transform><fromFrameName>a</fromFrameName><toFrameName>world</toFrameName>"
                   "</Transform></Transforms></Settings>"));
  // Good XML is not enough: a Transform without its numbers fails the whole load, and frame "a"
  // must not be left behind in the graph.
  EXPECT_FALSE(c.store.loadCalibrationDirectory(c.dirPath));
  EXPECT_FALSE(c.store.lastError().isEmpty());
  EXPECT_FALSE(c.graph->hasFrame("a"));
}

// A working copy that is no regular file is refused at once naming it, and never overwritten: a FIFO nobody writes
// held the page for good, a link to /dev/zero was read without end. A link that leads to no file is named so.
TEST(CalibrationFile, AWorkingCopyThatIsNoRegularFileIsRefusedAtOnce) {
  Calibration c;
  const QString fifo = c.tmp.filePath(QStringLiteral("fifo")), missing = c.tmp.filePath(QStringLiteral("missing"));
  // The path is passed in the local 8-bit encoding that the system call expects; zero means the
  // FIFO was made.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const struct {
    const char* what;
    QString target, reason;
  } cases[] = {{"a FIFO", fifo, QStringLiteral("not a regular file")},
               {"a device", QStringLiteral("/dev/zero"), QStringLiteral("not a regular file")},
               {"a link to a missing file", missing,
                QStringLiteral("a symbolic link to '%1' that leads to no file").arg(missing)}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Removes the regular file on the first pass and only the link on later ones, never what the
    // link points to.
    QFile::remove(c.working());
    ASSERT_TRUE(QFile::link(k.target, c.working()));
    EXPECT_FALSE(c.store.loadCalibrationDirectory(c.dirPath));
    const QString named = QStringLiteral("The calibration file %1 cannot be read: ").arg(c.working());
    EXPECT_TRUE(c.store.lastError().startsWith(named)) << c.store.lastError().toStdString();
    // The start of the message names the file and the end gives the reason, so both are checked
    // without fixing what stands between them.
    EXPECT_TRUE(c.store.lastError().endsWith(k.reason)) << c.store.lastError().toStdString();
    // Refused even with no sensors to write, so the refusal comes from the state of the working
    // copy and not from the sensors.
    EXPECT_FALSE(c.store.saveAlignedCloudInfo({}));
    // Still the same link, so the save did not put a regular file in its place.
    EXPECT_EQ(QFileInfo(c.working()).symLinkTarget(), k.target);
  }
  // Writing through the dangling link would have created its target, so this shows that nothing
  // was written that way.
  EXPECT_FALSE(QFileInfo::exists(missing));
}

// A directory under the file's name makes writing impossible for root too. The working copy and
// the INI export are blocked one after the other, as each has its own call that must report the
// failure.
TEST(CalibrationFile, WriteFailuresAreReported) {
  Calibration c;
  c.addSensor(QStringLiteral("00:00:00:00:00:01"), QStringLiteral("n"), QStringLiteral("1.2.3.4"), Pose());
  QFile::remove(c.working());
  ASSERT_TRUE(QDir().mkdir(c.working()));  // the working copy's name taken by a directory
  EXPECT_FALSE(c.store.saveAlignedCloudInfo({QStringLiteral("00:00:00:00:00:01")}));
  EXPECT_TRUE(c.store.lastError().contains(c.working())) << c.store.lastError().toStdString();

  QFile::remove(c.ini());
  ASSERT_TRUE(QDir().mkdir(c.ini()));
  EXPECT_FALSE(c.store.storeRampartCalibrations());
  EXPECT_FALSE(c.store.lastError().isEmpty());
}

// The graph and the records belong to one directory at a time, so loading another must clear both
// before anything of the new one is used.
TEST(CalibrationFile, SwitchingDirectoryDropsThePreviousCalibration) {
  Calibration c;
  c.addSensor(QStringLiteral("00:00:00:00:00:01"), QStringLiteral("n"), QStringLiteral("1.2.3.4"),
              pose(1, 0, 0, 0, 0, 0));
  ASSERT_TRUE(c.store.saveAlignedCloudInfo({QStringLiteral("00:00:00:00:00:01")}));
  const QString other = c.tmp.filePath(QStringLiteral("other"));
  QDir().mkpath(other);
  // Opening prepares the new directory's working copy, which the load in the next step needs in
  // order to succeed.
  ASSERT_TRUE(c.directory.openDirectory(other));
  EXPECT_TRUE(c.store.loadCalibrationDirectory(other));
  EXPECT_FALSE(c.graph->hasFrame("00:00:00:00:00:01"));
  EXPECT_TRUE(c.store.calibratedSensors().isEmpty());
  EXPECT_FALSE(c.store.loadCalibrationDirectory(c.tmp.filePath(QStringLiteral("missing"))));
  // The load of the missing directory just failed, and the store still points at the last
  // directory that loaded.
  EXPECT_EQ(c.store.workingCalibrationFilePath(), QDir(other).absoluteFilePath(CalibrationDirectory::ALIGNMENT_TEMP_FILE).toStdString());
}

// A record can draw on the live sensor, on what was noted at its first pose change, or on an
// earlier record. The steps remove or change one source at a time to show which one is used.
TEST(CalibrationRecords, NamesAndAddressesFallBackAndAreKeptAtTheFirstPoseChange) {
  Calibration c;
  const QString m = QStringLiteral("00:00:00:00:00:01");
  // Never seen, never moved: empty texts, record still made.
  c.store.storeSensorInfo(m);
  // Checked before the name, because value() also returns an empty entry for a key that is not in
  // the map.
  EXPECT_TRUE(c.store.calibratedSensors().contains(m));
  EXPECT_TRUE(c.store.calibratedSensors().value(m).name.isEmpty());

  // Moved while connected, then disconnected: the record keeps the name of the first change.
  const QString n = QStringLiteral("00:00:00:00:00:02");
  c.live.insert(n, LiveSensorInfo{QStringLiteral("first"), QStringLiteral("10.0.0.9"), {}, false});
  c.store.updateSensorNameAndIPForSensorsWithUpdatedPose(n);
  EXPECT_FALSE(c.store.calibratedSensors().contains(n));  // a first pose change does not calibrate a sensor
  // The live name changes between two pose updates; the note made at the first one must win.
  c.live[n].name = QStringLiteral("second");
  c.store.updateSensorNameAndIPForSensorsWithUpdatedPose(n);
  EXPECT_EQ(c.store.updatedPoseSensors().value(n).name, QStringLiteral("first"));
  // With the sensor gone from the live map, the stored record can only come from that note.
  c.live.remove(n);
  c.store.storeSensorInfo(n);
  EXPECT_EQ(c.store.calibratedSensors().value(n).name, QStringLiteral("first"));
  EXPECT_EQ(c.store.calibratedSensors().value(n).ip, QStringLiteral("10.0.0.9"));

  // A live sensor without an address keeps the recorded one; its name is the live one.
  c.live.insert(n, LiveSensorInfo{QStringLiteral("renamed"), QString(), {}, true});
  c.store.storeSensorInfo(n);
  EXPECT_EQ(c.store.calibratedSensors().value(n).name, QStringLiteral("renamed"));
  EXPECT_EQ(c.store.calibratedSensors().value(n).ip, QStringLiteral("10.0.0.9"));
  // The sensor was put back with its last field true, and storing its record is enough for the
  // store to see it as secured.
  EXPECT_TRUE(c.store.hasSecuredSensor());

  c.world.updateCloudToWorldPose(n, pose(1, 0, 0, 0, 0, 0));
  ASSERT_TRUE(c.store.saveAlignedCloudInfo({n}));
  // Removing the sensor takes its frame out of the graph and rewrites the working copy itself; no
  // separate save follows before the file is checked.
  EXPECT_TRUE(c.store.removeCalibratedSensor(n));
  EXPECT_FALSE(c.graph->hasFrame(n.toStdString()));
  EXPECT_FALSE(calib_test::readAll(c.working()).contains(n.toUtf8()));
}

TEST(CalibrationFileFormat, RenamingAndElementNames) {
  using namespace solvane::calibration;
  EXPECT_EQ(convertToNewFormat("world_reference_sensor"), "world");
  EXPECT_EQ(convertToNewFormat("fused_reference_sensor"), "fused");
  EXPECT_EQ(convertToNewFormat("world"), "world");
  // Any "world" read from a file becomes the reserved frame, which is why a sensor with that name
  // has to be written under its MAC.
  EXPECT_EQ(convertToOldFormat("world"), "world_reference_sensor");
  EXPECT_EQ(convertToOldFormat("fused"), "fused_reference_sensor");
  // Names other than the two reserved ones pass through unchanged.
  EXPECT_EQ(convertToOldFormat("front"), "front");
  // Accepted names start with an ASCII letter or an underscore. Refused are the record's own
  // elements (mac, ip, frameName), names starting with xml in upper or lower case, and dots and
  // colons, although XML itself permits those two. The last entry is UTF-8 for a non-ASCII letter.
  const std::pair<const char*, bool> names[] = {
      {"model", true},     {"serialNumber", true}, {"_x-1", true}, {"", false},       {"mac", false},
      {"ip", false},       {"frameName", false},   {"a.b", false}, {"a b", false},    {"9lives", false},
      {"XmlThing", false}, {"ns:tag", false},      {"-x", false},  {"caf\xc3\xa9", false}};
  for (const auto& n : names) EXPECT_EQ(isDevicePropertyElementName(n.first), n.second) << n.first;
}
