// Zone files as earlier versions of the page saved them, and hostile ones. Until the settings layer wrote compact
// JSON the page's files were indented: every member and element on a line of its own, four spaces a level, ": "
// after a name, a line end last. earlier_files/indented_zones.json is such a file, written by hand in that layout,
// holding values the checks of that time took and today's refuse (a rotation, a radius and a corner beyond single
// precision, which the page held as doubles and saved so).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_settings_converter.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/tests/alert_test_util.h"

using namespace alert_test;
using detection::ZoneDetectorSettings;

namespace {

const ZoneDetectorSettings kCrestSpan{8, 128, 32, 1000};

std::string writeFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
  return path.toStdString();
}

std::string earlierFile(const QString& name) {
  QFile file(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/tests/earlier_files/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
  return file.readAll().toStdString();
}

// Compact JSON laid out as the earlier writer laid it out (it wrote no empty object or array: "" stood for them).
// The texts of the documents here hold no quote or backslash.
std::string indented(const std::string& compact) {
  std::string out;
  int level = 0;
  bool inText = false;
  const auto newLine = [&out](int l) {
    out += '\n';
    out.append(std::size_t(4 * l), ' ');
  };
  for (const char c : compact) {
    if (c == '"') inText = !inText;
    if (inText || c == '"') {
      out += c;
    } else if (c == '{' || c == '[') {
      out += c;
      newLine(++level);
    } else if (c == '}' || c == ']') {
      newLine(--level);
      out += c;
    } else if (c == ',') {
      out += c;
      newLine(level);
    } else {
      out += c == ':' ? std::string(": ") : std::string(1, c);
    }
  }
  return out + '\n';
}

// `fields` fields of `zones` seven-point polygons each, compact, in the page's order of members.
std::string polygonDocument(int fields, int zones) {
  static const int kOutline[7][2] = {{0, 0}, {2, 0}, {3, 1}, {3, 2}, {2, 3}, {0, 3}, {-1, 1}};
  std::string text = R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
                     R"("triggerActiveLevel":"high","useSoftwareAPICommand":"false","EvaluationFields":[)";
  for (int f = 0; f < fields; ++f) {
    const std::string field = std::to_string(f);
    text += (f ? "," : "") + std::string(R"({"name":"Field )") + field + R"(","index":")" + field + R"(","Zones":[)";
    for (int z = 0; z < zones; ++z) {
      const std::string zone = std::to_string(z);
      text += (z ? "," : "") + std::string(R"({"name":"Z)") + zone + R"(","index":")" + zone +
              R"(","shape":"polygon","Polygon":{"Points":[)";
      for (int p = 0; p < 7; ++p)
        text += (p ? "," : "") + std::string(R"({"x":")") + std::to_string(5 * (z % 16) + kOutline[p][0]) +
                R"(","y":")" + std::to_string(5 * (z / 16) + 50 * f + kOutline[p][1]) + R"("})";
      text += R"(]},"zMin":"-1","zMax":"2"})";
    }
    text += "]}";
  }
  return text + R"(],"ExclusionZones":""}}})";
}

}  // namespace

// An indented file opens as the same zones as its compact form, also when the indentation takes it past the size
// limit that the compact form keeps well within (1 024 zones: about 1.7 MB indented, 0.23 MB compact).
TEST(ZoneFile, AnIndentedFileOpensAsItsCompactForm) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    int fields, zones;
    bool pastLimitIndented;
  } cases[] = {{"three zones", 1, 3, false}, {"a whole detector", 8, 128, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string compact = polygonDocument(c.fields, c.zones);
    const std::string spread = indented(compact);
    ASSERT_LT(compact.size(), solvane::vigil::kMaxRequestBytes);
    EXPECT_EQ(spread.size() > solvane::vigil::kMaxSettingsFileBytes, c.pastLimitIndented) << spread.size();
    const auto fromCompact =
        solvane::zone_reading::readZoneFile(writeFile(dir.filePath("compact.json"), compact), kCrestSpan, false);
    const auto fromIndented =
        solvane::zone_reading::readZoneFile(writeFile(dir.filePath("indented.json"), spread), kCrestSpan, false);
    ASSERT_TRUE(fromCompact.detector) << fromCompact.refused;
    ASSERT_TRUE(fromIndented.detector) << fromIndented.refused;
    EXPECT_EQ(treeText(*fromIndented.detector), treeText(*fromCompact.detector));
    EXPECT_TRUE(fromIndented.mended.empty());
    ASSERT_TRUE(fromIndented.detector->getZone(c.fields - 1, c.zones - 1));
  }
}

// Values beyond single precision that an earlier version saved open mended as the alert host mends its own file,
// each change named: a rotation by the angle it turned the rectangle by, a radius and a corner clamped to the
// largest single precision number of their sign. Everything else is as the file holds it. The same under the legacy
// detector node ("ZoneDetector2D"), which the checks read as the detector and the host mends (the page's mend did
// not look there, and the file was refused).
TEST(ZoneFile, ValuesTodaysChecksRefuseOpenMendedAndEachIsNamed) {
  QTemporaryDir dir;
  const std::string saved = earlierFile("indented_zones.json");
  const std::string node = R"("ZoneDetector":)";
  const auto at = saved.find(node);
  ASSERT_NE(at, std::string::npos);
  const std::string legacy = std::string(saved).replace(at, node.size(), R"("ZoneDetector2D":)");
  for (const auto& [what, text] : {std::pair<const char*, std::string>{"as saved", saved}, {"legacy node", legacy}}) {
    SCOPED_TRACE(what);
    const std::string path = writeFile(dir.filePath("zones.json"), text);
    const auto read = solvane::zone_reading::readZoneFile(path, kCrestSpan, false);
    ASSERT_TRUE(read.detector) << read.refused;

    const std::string prefix = "Zone file '" + path + "': ";
    const std::vector<std::string> told = {
        R"(exclusion zone "Pillar": rectangle corner 2's x "-3.5e+38" is beyond single precision: clamped to )"
        R"("-3.4028235e+38")",
        R"(zone "Gate" in evaluation field "Dock": rectangle rotation "1e+39" is beyond single precision: )"
        R"(replaced by )",
        R"(zone "Ramp" in evaluation field "Dock": sector radius "1e+39" is beyond single precision: clamped to )"
        R"("3.4028235e+38")"};
    ASSERT_EQ(read.mended.size(), told.size());
    for (std::size_t i = 0; i < told.size(); ++i)
      EXPECT_EQ(read.mended[i].rfind(prefix + told[i], 0), 0u) << read.mended[i];

    // The rectangle turns as the earlier version turned it: by the cosine and sine of -rotation * pi / 180.
    const auto gate = std::dynamic_pointer_cast<detection::Rectangle>(read.detector->getZone(0, 0)->zone2d);
    ASSERT_TRUE(gate);
    std::vector<detection::Point> corners;
    double rotation = 0;
    gate->getRectangle(corners, rotation);
    const double before = -1e39 * M_PI / 180.0, now = -rotation * M_PI / 180.0;
    EXPECT_NEAR(std::cos(now), std::cos(before), 1e-9);
    EXPECT_NEAR(std::sin(now), std::sin(before), 1e-9);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(corners[0].x(), -1.0);
    EXPECT_EQ(corners[1].y(), 4.0);

    const auto ramp = std::dynamic_pointer_cast<detection::Sector>(read.detector->getZone(0, 1)->zone2d);
    ASSERT_TRUE(ramp);
    double minAngle = 0, maxAngle = 0, radius = 0;
    ramp->getSector(minAngle, maxAngle, radius);
    EXPECT_EQ(float(radius), FLT_MAX);
    EXPECT_NEAR(minAngle, -0.5, 1e-12);
    EXPECT_NEAR(maxAngle, 0.5, 1e-12);

    ASSERT_TRUE(read.detector->getZone(0, 2));
    EXPECT_EQ(read.detector->getZone(0, 2)->getName(), "Pit");
    ASSERT_EQ(read.detector->getExclusionZoneVector().size(), 1u);
    const auto pillar =
        std::dynamic_pointer_cast<detection::Rectangle>(read.detector->getExclusionZoneVector()[0]->zone2d);
    ASSERT_TRUE(pillar);
    corners.clear();
    pillar->getRectangle(corners, rotation);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(float(corners[1].x()), -FLT_MAX);
    EXPECT_EQ(read.detector->getDebounceTime().count(), 1500);
    EXPECT_EQ(read.detector->getTriggerZone(), detection::ZoneDetector::ACTIVE_LOW);
  }
}

// Names the page's editors took by characters and the zone library refuses by bytes (more than 20 bytes of UTF-8).
// long_names.json is a file the page saved at 6896b3c after the zone names "Überwachungszone Süd" (22 bytes),
// "Überwachungszone Süß" (23) and the field name "Prüffeld Süd-Ost Öl" (22) were typed into its editors. Such a name is cut at a
// character boundary to fit, kept apart from every other name of its list, and told; the other zones open as they
// are, and the file saved again opens without a change. The same for exclusion zones, for names past 20 characters
// and for letters of four bytes.
TEST(ZoneFile, NamesOfMoreBytesThanTheZoneLibraryTakesOpenCutToFitAndUnique) {
  QTemporaryDir dir;
  std::string exclusions;
  for (const char* name : {"Einfahrt Tor Nord Ost 1", "Einfahrt Tor Nord Os", "Einfahrt Tor Nord Ost 2",
                           "\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7"})
    exclusions += std::string(exclusions.empty() ? "" : ",") + R"({"name":")" + name +
                  R"(","shape":"rectangle","Rectangle":{"rotation":"0","Points":[{"x":"1","y":"1"},{"x":"2","y":"2"}]},)"
                  R"("zMin":"-5","zMax":"5"})";
  std::string withExclusions = earlierFile("long_names.json");
  const std::string none = R"("ExclusionZones":"")";
  ASSERT_NE(withExclusions.find(none), std::string::npos);
  withExclusions.replace(withExclusions.find(none), none.size(), R"("ExclusionZones":[)" + exclusions + "]");
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> told;  // one change each, in this order
  } cases[] = {
      {"saved at 6896b3c",
       earlierFile("long_names.json"),
       {R"(evaluation field "Prüffeld Süd-Ost Öl": its name takes 22 bytes of UTF-8, more than the 20 a name may )"
        R"(take: it is now "Prüffeld Süd-Ost")",
        R"(zone "Überwachungszone Süd" in evaluation field "Dock": its name takes 22 bytes of UTF-8, more than the 20 )"
        R"(a name may take: it is now "Überwachungszone S")",
        R"(zone "Überwachungszone Süß" in evaluation field "Dock": its name takes 23 bytes of UTF-8, more than the 20 )"
        R"(a name may take: it is now "Überwachungszone~2")"}},
      {"exclusion zones as well",
       withExclusions,
       {R"(exclusion zone "Einfahrt Tor Nord Ost 1": its name takes 23 bytes of UTF-8, more than the 20 a name may )"
        R"(take: it is now "Einfahrt Tor Nord~2")",
        R"(exclusion zone "Einfahrt Tor Nord Ost 2": its name takes 23 bytes of UTF-8, more than the 20 a name may )"
        R"(take: it is now "Einfahrt Tor Nord~3")",
        "exclusion zone \"\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0"
        "\x9F\x9A\xA7\": its name takes 24 bytes of UTF-8, more than the 20 a name may take: it is now \""
        "\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\"",
        R"(evaluation field "Prüffeld Süd-Ost Öl": its name takes 22 bytes of UTF-8, more than the 20 a name may )"
        R"(take: it is now "Prüffeld Süd-Ost")",
        R"(zone "Überwachungszone Süd" in evaluation field "Dock": its name takes 22 bytes of UTF-8, more than the 20 )"
        R"(a name may take: it is now "Überwachungszone S")",
        R"(zone "Überwachungszone Süß" in evaluation field "Dock": its name takes 23 bytes of UTF-8, more than the 20 )"
        R"(a name may take: it is now "Überwachungszone~2")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir.filePath("names.json"), c.bytes);
    const auto read = solvane::zone_reading::readZoneFile(path, kCrestSpan, false);
    ASSERT_TRUE(read.detector) << read.refused;
    ASSERT_EQ(read.mended.size(), c.told.size());
    for (std::size_t i = 0; i < c.told.size(); ++i) EXPECT_EQ(read.mended[i], "Zone file '" + path + "': " + c.told[i]);
    const auto& d = *read.detector;
    ASSERT_TRUE(d.getEvaluationField(0) && d.getEvaluationField(1));
    EXPECT_EQ(d.getEvaluationField(0)->name, "Dock");
    EXPECT_EQ(d.getEvaluationField(1)->name, "Prüffeld Süd-Ost");
    EXPECT_EQ(d.getZone(0, 0)->getName(), "Überwachungszone S");
    EXPECT_EQ(d.getZone(0, 1)->getName(), "Überwachungszone~2");
    EXPECT_EQ(d.getZone(0, 2)->getName(), "Zone0:2");
    EXPECT_EQ(d.getZone(1, 0)->getName(), "Zone1:0");
    if (!d.getExclusionZoneVector().empty()) {
      std::vector<std::string> names;
      for (const auto& z : d.getExclusionZoneVector()) names.push_back(z->getName());
      EXPECT_EQ(names, (std::vector<std::string>{"Einfahrt Tor Nord~2", "Einfahrt Tor Nord Os", "Einfahrt Tor Nord~3",
                                                 "\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7\xF0\x9F\x9A\xA7"}));
    }
    // Saved as the page saves, it opens again as it is.
    solvane::SettingsManager settings;
    d.save(settings, detection::ZoneDetector::currentAPIVersion());
    solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
    const std::string again = dir.filePath("again.json").toStdString();
    ASSERT_TRUE(settings.saveJSON(again));
    const auto reread = solvane::zone_reading::readZoneFile(again, kCrestSpan, false);
    ASSERT_TRUE(reread.detector) << reread.refused;
    EXPECT_TRUE(reread.mended.empty());
    EXPECT_EQ(treeText(*reread.detector), treeText(d));
  }
}

// A cut keeps whole characters as the reader sees them (a letter and its combining marks, a flag's two code
// points): a cut between them would change a letter, not drop it. A cut that would leave spaces alone (a name the
// editors take as none) is made after the name's leading spaces. Ten names cut to one prefix end in "~10" within
// the 20 bytes.
TEST(ZoneFile, ANameCutKeepsWholeCharactersAndMoreThanSpaces) {
  QTemporaryDir dir;
  const std::string spaces(19, ' ');
  const std::string u = "u\xCC\x88";                       // u and a combining diaeresis
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
  std::vector<std::string> ten, tenCut;
  for (int i = 0; i < 10; ++i) {
    ten.push_back("Einfahrt Tor Nord Ost " + std::to_string(i));
    tenCut.push_back(i == 0 ? "Einfahrt Tor Nord Os" : "Einfahrt Tor Nord~" + std::to_string(i + 1));
  }
  const struct {
    std::vector<std::string> names, mended;
  } cases[] = {
      {{"Einfahrt Tor Nord S" + u + "d"}, {"Einfahrt Tor Nord S"}},
      {{flag + flag + flag}, {flag + flag}},
      {{spaces + "\xC3\xBC", spaces + "\xC3\xBC"}, {"\xC3\xBC", "\xC3\xBC~2"}},
      {ten, tenCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front());
    std::string zones;
    for (std::size_t i = 0; i < c.names.size(); ++i)
      zones += std::string(i ? "," : "") + R"({"name":")" + c.names[i] + R"(","index":")" + std::to_string(i) +
               R"(","pin":"-1","shape":"rectangle","Rectangle":{"rotation":"0","Points":[{"x":")" +
               std::to_string(i) + R"(","y":"1"},{"x":")" + std::to_string(i) +
               R"(.5","y":"2"}]},"zMin":"-5","zMax":"5"})";
    const std::string path = writeFile(
        dir.filePath("names.json"),
        R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"10",)"
        R"("triggerActiveLevel":"high","useSoftwareAPICommand":"false","EvaluationFields":[{"name":"Dock",)"
        R"("index":"0","Zones":[)" + zones + R"(]}],"ExclusionZones":""}}})");
    const auto read = solvane::zone_reading::readZoneFile(path, kCrestSpan, false);
    ASSERT_TRUE(read.detector) << read.refused;
    EXPECT_EQ(read.mended.size(), c.names.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.names.size(); ++i)
      if (const auto zone = read.detector->getZone(0, int(i))) names.push_back(zone->getName());
    EXPECT_EQ(names, c.mended);
  }
}

// Hostile files are refused with the reason, none read past its bound: white space counts toward the bound of the
// bytes read, white space inside a string toward the size limit itself.
TEST(ZoneFile, HostileFilesAreRefusedNamingWhy) {
  QTemporaryDir dir;
  const std::string earlier = earlierFile("indented_zones.json");
  const std::size_t limit = solvane::vigil::kMaxSettingsFileBytes;
  const struct {
    const char* name;
    std::string bytes;
    std::string refused;  // a part of the message; "<path>" stands for the file
  } cases[] = {
      {"empty", "", "<path>"},
      {"cut in the middle", earlier.substr(0, earlier.size() / 2), "<path>"},
      {"white space only, past the bound of the bytes read", std::string(16 * limit + 1, ' '),
       "exceeds the limit of " + std::to_string(16 * limit) + " bytes with its white space"},
      {"spaces in a string", R"({"Settings":")" + std::string(limit + 1, ' ') + R"("})",
       "exceeds the limit of " + std::to_string(limit) + " bytes"},
      {"nested deeper than the guard", std::string(100, '[') + std::string(100, ']'), "nested deeper than 64 levels"},
      {"a field list that is a text",
       R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
       R"("triggerActiveLevel":"high","useSoftwareAPICommand":"false","EvaluationFields":"7","ExclusionZones":""}}})",
       "EvaluationFields: expected an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir.filePath("hostile.json"), c.bytes);
    const auto read = solvane::zone_reading::readZoneFile(path, kCrestSpan, false);
    EXPECT_FALSE(read.detector);
    EXPECT_TRUE(read.mended.empty());
    std::string expected = c.refused;
    if (expected == "<path>") expected = path;
    EXPECT_NE(read.refused.find(expected), std::string::npos) << read.refused;
  }
}

