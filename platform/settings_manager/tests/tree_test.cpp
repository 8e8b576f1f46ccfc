// The path stack and the operations on the children of the current node.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/settings_manager/settings_manager.h"

namespace {

using boost::property_tree::ptree;
using solvane::SettingsManager;

std::string json(SettingsManager& s) {
  std::ostringstream out;
  EXPECT_TRUE(s.saveStream(out, SettingsManager::JSON));
  return out.str();
}

TEST(SettingsTree, PathStackCreatesFindsAndReturns) {
  SettingsManager s;
  EXPECT_EQ(s.getCurrentPath(), "Settings");

  // A dotted push is one step back.
  EXPECT_EQ(s.pathPush("Sensors.Group"), "Settings.Sensors.Group");
  s.set("tag", "g");
  EXPECT_EQ(s.pathPop(), "Settings");
  EXPECT_EQ(s.get<std::string>("Sensors.Group.tag"), "g");

  // Indexed pushes create the missing children up to the index and find existing ones.
  s.pathPush("ZoneDetector");
  s.pathPush("Zone", 2);
  EXPECT_EQ(s.getCurrentPath(), "Settings.ZoneDetector.Zone");
  s.set("name", "third");
  s.pathPop();
  EXPECT_EQ(s.getChildCount("Zone"), 3);
  s.pathPush("Zone", 0);
  s.set("name", "first");
  s.pathPop();
  ptree copy;
  s.pathPush("Zone", 2, &copy);
  EXPECT_EQ(copy.get<std::string>("name"), "third");
  EXPECT_EQ(s.get<std::string>("name"), "third");
  s.pathPop();
  EXPECT_EQ(s.getChildCount("Zone"), 3);
  EXPECT_THROW(s.pathPush("Zone", -1), boost::property_tree::ptree_bad_path);
  EXPECT_EQ(s.getCurrentPath(), "Settings.ZoneDetector");

  // Popping past the root stays at the root.
  s.pathPop();
  EXPECT_EQ(s.pathPop(), "Settings");
  s.pathPush("A.B.C");
  s.pathResetToRoot();
  EXPECT_EQ(s.getCurrentPath(), "Settings");
  EXPECT_EQ(json(s),
            "{\"Settings\":{\"Sensors\":{\"Group\":{\"tag\":\"g\"}},\"ZoneDetector\":{\"Zone\":{\"name\":\"first\"},"
            "\"Zone\":\"\",\"Zone\":{\"name\":\"third\"}},\"A\":{\"B\":{\"C\":\"\"}}}}");
}

TEST(SettingsTree, ChildrenOfTheCurrentNode) {
  SettingsManager s;
  s.pathPush("Node");
  s.add("Point", "p0");
  s.add("Point", "p1");
  s.set("keep", "k");
  s.add("Point", "p2");
  s.set("sub.Point", "deep");

  EXPECT_TRUE(s.exists("keep"));
  EXPECT_TRUE(s.exists("sub.Point"));
  EXPECT_FALSE(s.exists("missing"));
  EXPECT_FALSE(s.exists("keep.missing"));
  EXPECT_EQ(s.getChildCount("Point"), 3);
  EXPECT_EQ(s.getChildCount("sub.Point"), 1);
  EXPECT_EQ(s.getChildCount("missing.Point"), 0);

  ASSERT_TRUE(s.getChildOptional("keep"));
  EXPECT_EQ(s.getChildOptional("keep")->data(), "k");
  EXPECT_FALSE(s.getChildOptional("nothing"));

  // putChild replaces the first node at the path and adds when there is none.
  ptree points;
  points.push_back({"", ptree("a")});
  points.push_back({"", ptree("b")});
  s.putChild("Points", points);
  s.putChild("Points", points);
  EXPECT_EQ(s.getChildCount("Points"), 1);
  s.putChild("keep", ptree("replaced"));
  EXPECT_EQ(s.get<std::string>("keep"), "replaced");

  // deleteChild removes every child of that name.
  EXPECT_EQ(s.deleteChild("Point"), 3u);
  EXPECT_EQ(s.getChildCount("Point"), 0);
  EXPECT_EQ(s.deleteChild("Point"), 0u);
  EXPECT_EQ(s.getChildCount("sub.Point"), 1);
  EXPECT_EQ(s.deleteChild("sub.Point"), 1u);

  s.pathResetToRoot();
  EXPECT_EQ(json(s), "{\"Settings\":{\"Node\":{\"keep\":\"replaced\",\"sub\":\"\",\"Points\":[\"a\",\"b\"]}}}");
}

// Gathering repeated children into an array at the current node, as the zone converter does.
TEST(SettingsTree, RepeatedChildrenBecomeAnArray) {
  SettingsManager s;
  s.pathPush("ZoneDetector.EvaluationField");
  s.set("name", "Field");
  for (int i = 0; i < 3; ++i) {
    s.pathPush("Zone", i);
    s.set<int>("index", i);
    s.pathPop();
  }
  int count = s.getChildCount("Zone");
  ptree array;
  for (int i = 0; i < count; ++i) {
    ptree copy;
    s.pathPush("Zone", i, &copy);
    array.push_back({"", copy});
    s.pathPop();
  }
  s.deleteChild("Zone");
  s.getCurrentNode().put_child("Zones", array);
  s.pathResetToRoot();
  EXPECT_EQ(json(s),
            "{\"Settings\":{\"ZoneDetector\":{\"EvaluationField\":{\"name\":\"Field\",\"Zones\":[{\"index\":\"0\"},"
            "{\"index\":\"1\"},{\"index\":\"2\"}]}}}}");
}

TEST(SettingsTree, ConstructionAndCopies) {
  ptree withRoot;
  withRoot.put("Settings.ZoneDetector.version", "2.0");
  SettingsManager a(withRoot);
  EXPECT_EQ(a.getCurrentPath(), "Settings");
  EXPECT_EQ(a.get<std::string>("ZoneDetector.version"), "2.0");

  ptree withoutRoot;
  withoutRoot.put("Other", "x");
  SettingsManager b(withoutRoot);
  b.set("a", "1");
  EXPECT_EQ(b.getTree().get<std::string>("Settings.a"), "1");
  EXPECT_EQ(b.getTree().get<std::string>("Other"), "x");

  // A copy has its own tree and the same current node.
  a.pathPush("ZoneDetector");
  a.pathPush("Zone", 1);
  SettingsManager c(a);
  EXPECT_EQ(c.getCurrentPath(), "Settings.ZoneDetector.Zone");
  c.set("name", "copy");
  EXPECT_FALSE(a.exists("name"));
  c.pathPop();
  ptree zone;
  c.pathPush("Zone", 1, &zone);
  EXPECT_EQ(zone.get<std::string>("name"), "copy");
  SettingsManager d;
  d = c;
  d.pathResetToRoot();
  EXPECT_EQ(d.get<std::string>("ZoneDetector.Zone", "none"), "");
  c.pathResetToRoot();
  EXPECT_TRUE(d.getTree() == c.getTree());
}

}  // namespace
