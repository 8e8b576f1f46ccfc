// The path stack and the operations on the children of the current node.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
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

namespace {

// "Settings.Sensors" with `n` children "Lidar" named "0" to n-1, the Sensors node current.
SettingsManager sensors(int n) {
  ptree list;
  for (int i = 0; i < n; ++i) list.add_child("Lidar", ptree()).put("name", std::to_string(i));
  ptree tree;
  tree.put_child("Settings.Sensors", list);
  SettingsManager s(tree);
  s.pathPush("Sensors");
  return s;
}

std::string nameAt(SettingsManager& s, int index) {
  s.pathPush("Lidar", index);
  const std::string name = s.get<std::string>("name", std::string("<none>"));
  s.pathPop();
  return name;
}

}  // namespace

// A recording's settings with 100 000 sensor entries, walked by rising index as the readers do: every entry is
// found, in order (each push goes on from the last one; walking from the first child each time would take
// hours here).
TEST(SettingsTree, WalkingManyChildrenByIndexFindsEachOnce) {
  const int n = 100000;
  SettingsManager s = sensors(n);
  ASSERT_EQ(s.getChildCount("Lidar"), n);
  int wrong = 0;
  for (int i = 0; i < n; ++i) wrong += nameAt(s, i) != std::to_string(i);
  EXPECT_EQ(wrong, 0);
  // Nested walks from different nodes keep their own places.
  for (int i = 0; i < 3; ++i) {
    s.pathPush("Lidar", i);
    for (int k = 0; k < 4; ++k) {
      s.pathPush("Return", k);
      s.set("k", k);
      s.pathPop();
    }
    s.pathPop();
  }
  EXPECT_EQ(nameAt(s, 3), "3");
  s.pathPush("Lidar", 2);
  EXPECT_EQ(s.getChildCount("Return"), 4);
  s.pathPush("Return", 3);
  EXPECT_EQ(s.get<int>("k"), 3);
}

// Between two pushes the children may change through every route the manager offers; the next push still finds
// the child that is there at that index.
TEST(SettingsTree, IndexedPushesFollowChangesBetweenThem) {
  struct Case {
    const char* name;
    std::function<void(SettingsManager&)> change;  // run with "Sensors" current, after children 0-3 were read
    int index;
    std::string expected;
  } cases[] = {
      {"nothing, then back to an earlier index", [](SettingsManager&) {}, 1, "1"},
      {"the same index again", [](SettingsManager&) {}, 3, "3"},
      {"children removed", [](SettingsManager& s) { s.deleteChild("Lidar"); }, 4, "<none>"},
      {"a child removed through the node",
       [](SettingsManager& s) {
         ptree& node = s.getCurrentNode();
         auto it = node.begin();
         std::advance(it, 3);
         node.erase(it);
       },
       4, "5"},
      {"a child removed through the tree",
       [](SettingsManager& s) {
         ptree& sensorsNode = s.getTree().get_child("Settings.Sensors");
         sensorsNode.erase(sensorsNode.begin());
       },
       4, "5"},
      {"the node replaced", [](SettingsManager& s) { s.putChild("", sensors(8).getCurrentNode()); }, 4, "4"},
      {"children added in front",
       [](SettingsManager& s) {
         ptree front;
         front.put("name", "new");
         s.getCurrentNode().push_front(ptree::value_type("Lidar", front));
       },
       4, "3"},
      {"children appended",
       [](SettingsManager& s) {
         s.pathPush("Lidar", 6);
         s.set("name", "appended");
         s.pathPop();
       },
       6, "appended"},
      {"a text set", [](SettingsManager& s) { s.set("Lidar", "text of the first"); }, 4, "4"},
      {"a whole load",
       [](SettingsManager& s) {
         std::istringstream in("<Settings><Sensors><Lidar><name>a</name></Lidar><Lidar><name>b</name></Lidar>"
                               "</Sensors></Settings>");
         s.loadStream(in, SettingsManager::XML);
         s.pathPush("Sensors");
       },
       1, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsManager s = sensors(6);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(nameAt(s, i), std::to_string(i));
    c.change(s);
    EXPECT_EQ(nameAt(s, c.index), c.expected);
    // And a walk from the start afterwards reads what a fresh manager reads.
    SettingsManager fresh(s.getTree());
    fresh.pathPush("Sensors");
    const int n = s.getChildCount("Lidar");
    for (int i = 0; i < n; ++i) EXPECT_EQ(nameAt(s, i), nameAt(fresh, i)) << i;
  }

  // A child changed below the entered one keeps the walk going on from there.
  SettingsManager s = sensors(6);
  for (int i = 0; i < 6; ++i) {
    s.pathPush("Lidar", i);
    s.getCurrentNode().erase("name");
    s.putChild("Position.x", ptree(std::to_string(i)));
    s.deleteChild("Position");
    s.set("index", i);
    s.pathPop();
  }
  for (int i = 0; i < 6; ++i) {
    s.pathPush("Lidar", i);
    EXPECT_EQ(s.get<int>("index"), i);
    EXPECT_FALSE(s.exists("name"));
    s.pathPop();
  }
  // A copy made mid-walk reads its own tree.
  s.pathPush("Lidar", 2);
  SettingsManager copy(s);
  s.pathPop();
  copy.pathPop();
  EXPECT_EQ(copy.getChildCount("Lidar"), 6);
  copy.pathPush("Lidar", 3);
  EXPECT_EQ(copy.get<int>("index"), 3);
}
