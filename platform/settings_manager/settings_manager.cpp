/*
 * Keeps one settings tree and a stack of pointers to nodes inside it; the top of the stack is the
 * node that relative paths start from. This relies on tree nodes keeping their address while
 * siblings are appended. Each frame also has a cursor that remembers the last child found by
 * index, and cursors have to be dropped before nodes they may refer to can be removed. A load
 * builds a separate tree and swaps it in, after which the stack must be rebuilt. A save turns the
 * whole tree into text before any output starts.
 */
#include "platform/settings_manager/settings_manager.h"

#include <sstream>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "platform/settings_manager/file_access.h"
#include "platform/settings_manager/json_reader.h"
#include "platform/settings_manager/tree_text.h"

namespace solvane {

using boost::property_tree::ptree;

const char* const SettingsManager::ROOT = "Settings";
const std::size_t SettingsManager::MAX_FILE_BYTES = std::size_t(256) << 20;

namespace {

// Splits "a.b.c" into "a.b" and "c".
void splitLast(const std::string& path, std::string& prefix, std::string& last) {
  // Without a dot the prefix is empty, which the callers take as the current node itself. "a.b."
  // gives an empty last name.
  auto dot = path.rfind('.');
  if (dot == std::string::npos) {
    prefix.clear();
    last = path;
  } else {
    prefix = path.substr(0, dot);
    last = path.substr(dot + 1);
  }
}

// Position of `child` among the children of `parent`.
std::size_t positionOf(const ptree& parent, const ptree* child) {
  std::size_t i = 0;
  for (const auto& c : parent) {
    if (&c.second == child) return i;
    ++i;
  }
  return i;
}

// The first child of that name (as the tree's own path lookup finds it), created when missing.
ptree& childOrAdd(ptree& node, const std::string& key) {
  auto it = node.find(key);
  // Later children of the same name are left alone; only the first is entered.
  if (it != node.not_found()) return it->second;
  return node.push_back(ptree::value_type(key, ptree()))->second;
}

// Goes down one name at a time and creates what is missing. For "a.b", start 0 yields "a", start 2
// yields "b" and the loop ends. An empty path returns the node itself.
ptree& walkOrCreate(ptree& node, const std::string& path) {
  ptree* n = &node;
  std::size_t start = 0;
  while (start <= path.size() && !path.empty()) {
    auto dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    n = &childOrAdd(*n, part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return *n;
}

}  // namespace

SettingsManager::SettingsManager() : LoggedComponent("SettingsManager") {
  // The root element has to exist before resetStack(), which uses the result of find() without a
  // test.
  tree_.push_back(ptree::value_type(ROOT, ptree()));
  resetStack();
}

SettingsManager::SettingsManager(const ptree& tree) : LoggedComponent("SettingsManager"), tree_(tree) {
  if (tree_.find(ROOT) == tree_.not_found()) tree_.push_back(ptree::value_type(ROOT, ptree()));
  resetStack();
}

SettingsManager::SettingsManager(const SettingsManager& other) : LoggedComponent(other.logger_) {
  *this = other;
}

SettingsManager& SettingsManager::operator=(const SettingsManager& other) {
  if (this == &other) return *this;
  logger_ = other.logger_;
  lastError_ = other.lastError_;
  // Positions of the stacked nodes, replayed on the copy.
  std::vector<std::size_t> positions;
  for (std::size_t i = 1; i < other.path_.size(); ++i)
    positions.push_back(positionOf(*other.path_[i - 1].node, other.path_[i].node));
  // The root is found by its address, since the tree may have other top-level elements before it.
  std::size_t rootPos = positionOf(other.tree_, other.path_[0].node);
  tree_ = other.tree_;
  path_.clear();
  auto it = tree_.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(rootPos));
  // The cursor starts empty: a copied one would hold an iterator into the other object's tree.
  path_.push_back({&it->second, ROOT, Cursor()});
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ptree* parent = path_.back().node;
    ptree* node = parent;  // a frame that repeats its parent
    if (positions[i] < parent->size()) {
      auto c = parent->begin();
      std::advance(c, static_cast<std::ptrdiff_t>(positions[i]));
      node = &c->second;
    }
    path_.push_back({node, other.path_[i + 1].path, Cursor()});
  }
  return *this;
}

SettingsManager::~SettingsManager() = default;

void SettingsManager::resetStack() {
  path_.clear();
  // Needs a root element in the tree. It must run after each replacement of the tree, because the
  // old frames point to nodes that are no longer in it.
  path_.push_back({&tree_.find(ROOT)->second, ROOT, Cursor()});
}

void SettingsManager::setError(const std::string& text) {
  lastError_ = text;
  logger_.warn() << text;
}

// --- path stack ------------------------------------------------------------------------------------------------

std::string SettingsManager::pathPush(const std::string& path) {
  // Creating nodes here only appends, so the cursors of all frames stay usable.
  ptree& found = walkOrCreate(node(), path);
  // An empty path still pushes a frame, for the same node and with the same text, so each push can
  // be matched by a pop.
  path_.push_back({&found, path.empty() ? getCurrentPath() : getCurrentPath() + "." + path, Cursor()});
  return getCurrentPath();
}

std::string SettingsManager::pathPush(const std::string& name, int index, ptree* copy) {
  if (index < 0)
    throw boost::property_tree::ptree_bad_path(
        "Cannot access " + std::to_string(index) + " with node named " + name, ptree::path_type(name, '.'));
  std::string prefix, last;
  splitLast(name, prefix, last);
  ptree& parent = walkOrCreate(node(), prefix);
  // The cursor belongs to the frame being pushed from. It must be updated before the push_back
  // below, which may move the frames and leave this reference dangling.
  Cursor& cursor = path_.back().cursor;
  auto it = parent.begin();
  int count = 0;
  // The search only runs forward, so the cursor helps when the wanted index is not before the
  // remembered one. After index 4, index 5 starts at child 4 with the count at 4; index 2 starts
  // again from the first child.
  if (cursor.parent == &parent && cursor.name == last && cursor.index <= index) {
    it = cursor.at;
    count = cursor.index;
  }
  for (; it != parent.end(); ++it) {
    if (it->first != last) continue;
    if (count == index) break;
    ++count;
  }
  // Appending leaves the other children, and so every cursor, where they are.
  while (it == parent.end()) {
    auto added = parent.push_back(ptree::value_type(last, ptree()));
    // With two such children and index 4, the count starts at 2, and children 2, 3 and 4 are added
    // before `it` is set and the loop ends.
    if (count++ == index) it = added;
  }
  cursor = Cursor{&parent, last, index, it};
  if (copy) *copy = it->second;
  path_.push_back({&it->second, getCurrentPath() + "." + name, Cursor()});
  return getCurrentPath();
}

std::string SettingsManager::pathPop() {
  // The root frame is never popped, since the other methods use the top frame without testing for
  // an empty stack.
  if (path_.size() > 1)
    path_.pop_back();
  else
    logger_.debug() << "pathPop at the root";
  return getCurrentPath();
}

// The root frame keeps its cursor, so an indexed walk from the root can go on after a reset.
void SettingsManager::pathResetToRoot() { path_.resize(1); }

const std::string& SettingsManager::getCurrentPath() const { return path_.back().path; }

// --- children --------------------------------------------------------------------------------------------------

bool SettingsManager::exists(const std::string& path) const {
  // Being const, this takes the const getCurrentNode(), which leaves the cursors in place.
  return static_cast<bool>(getCurrentNode().get_child_optional(ptree::path_type(path, '.')));
}

int SettingsManager::getChildCount(const std::string& name) const {
  std::string prefix, last;
  splitLast(name, prefix, last);
  // For "a.b" this finds the first "a" and counts the "b" children directly below it. A missing
  // parent counts as 0.
  auto parent = getCurrentNode().get_child_optional(ptree::path_type(prefix, '.'));
  return parent ? static_cast<int>(parent->count(last)) : 0;
}

boost::optional<ptree&> SettingsManager::getChildOptional(const std::string& path) {
  // The caller gets a node it can change, so this goes through the getCurrentNode() that releases
  // cursors first.
  return getCurrentNode().get_child_optional(ptree::path_type(path, '.'));
}

boost::optional<const ptree&> SettingsManager::getChildOptional(const std::string& path) const {
  return getCurrentNode().get_child_optional(ptree::path_type(path, '.'));
}

void SettingsManager::putChild(const std::string& path, const ptree& child) {
  releaseCursors();
  if (path.empty()) {
    ptree copy = child;  // `child` may lie inside the current node
    // Swaps the contents and not the node, so the pointer on the stack stays valid.
    node().swap(copy);
    return;
  }
  node().put_child(ptree::path_type(path, '.'), child);
}

std::size_t SettingsManager::deleteChild(const std::string& path) {
  std::string prefix, last;
  splitLast(path, prefix, last);
  // Elements of a JSON array have empty names, so going on with an empty last name would erase
  // them all.
  if (last.empty()) return 0;
  releaseCursors();
  auto parent = node().get_child_optional(ptree::path_type(prefix, '.'));
  return parent ? parent->erase(last) : 0;
}

// A cursor may refer into the subtree about to change even from a frame further up: after
// pathPush("a.b", 3), pathPop() and pathPush("a"), the root's cursor points to a node below "a".
// The one kind kept is a cursor whose child is the next frame's node, as that node must stay. This
// lets an indexed walk go on after its current element has been edited.
void SettingsManager::releaseCursors() {
  for (std::size_t i = 0; i < path_.size(); ++i) {
    Cursor& c = path_[i].cursor;
    // The parent is tested before `at` is read, because an unused cursor holds no valid iterator.
    const bool entered = i + 1 < path_.size() && c.parent && path_[i + 1].node == &c.at->second;
    if (!entered) c = Cursor();
  }
}

ptree& SettingsManager::getCurrentNode() {
  releaseCursors();
  return node();
}
const ptree& SettingsManager::getCurrentNode() const { return *path_.back().node; }
ptree& SettingsManager::getTree() {
  // Even cursors on stacked nodes go: with the whole tree in hand a caller may add or remove
  // earlier siblings, and the remembered index would no longer fit.
  for (Frame& f : path_) f.cursor = Cursor();
  return tree_;
}
const ptree& SettingsManager::getTree() const { return tree_; }

// --- load ------------------------------------------------------------------------------------------------------

bool SettingsManager::adoptLoaded(ptree& loaded, const std::string& source) {
  // Tested before the swap, so a text without the root element leaves the current tree and stack
  // alone.
  if (loaded.find(ROOT) == loaded.not_found()) {
    setError(source + " holds no \"" + ROOT + "\" element");
    return false;
  }
  // From here until resetStack() the frames point into the old tree, now held by `loaded`, so
  // nothing may use them in between.
  tree_.swap(loaded);
  resetStack();
  lastError_.clear();
  return true;
}

bool SettingsManager::readFileText(const std::string& file, std::string& text) {
  std::string reason;
  switch (file_access::readRegularFile(file, MAX_FILE_BYTES, text, reason)) {
    case file_access::ReadStatus::Read:
      return true;
    case file_access::ReadStatus::CannotOpen:
      setError("Cannot open " + file + ": " + reason);
      return false;
    // Any status other than the two above is reported as a failed read, with the reason given by
    // the reader.
    default:
      setError("Cannot read " + file + ": " + reason);
      return false;
  }
}

bool SettingsManager::loadXML(const std::string& file) {
  std::string text;
  if (!readFileText(file, text)) return false;
  std::istringstream in(std::move(text));
  ptree loaded;
  try {
    tree_text::readXml(in, loaded, file);
  } catch (const std::exception& e) {
    setError(e.what());
    return false;
  }
  return adoptLoaded(loaded, file);
}

bool SettingsManager::loadJSON(const std::string& file) {
  std::string text;
  if (!readFileText(file, text)) return false;
  std::istringstream in(std::move(text));
  ptree loaded;
  try {
    readJson(in, loaded);
  } catch (const boost::property_tree::json_parser_error& e) {
    // readJson() gets no file name, so it is added here. Nesting that is too deep is reported this
    // way as well. This handler must come before the one for std::exception, its base class.
    setError(file + ": " + e.message() + " (line " + std::to_string(e.line()) + ")");
    return false;
  } catch (const std::exception& e) {
    setError(e.what());
    return false;
  }
  return adoptLoaded(loaded, file);
}

bool SettingsManager::loadStream(std::istream& in, Format format) {
  ptree loaded;
  try {
    if (format == JSON)
      readJson(in, loaded);
    else
      tree_text::readXml(in, loaded, "<stream>");
  } catch (const std::exception& e) {
    setError(e.what());
    // Unlike the file loads, this records the error and passes the exception on with its original
    // type.
    throw;
  }
  return adoptLoaded(loaded, format == JSON ? "JSON text" : "XML text");
}

// --- save ------------------------------------------------------------------------------------------------------

bool SettingsManager::saveStream(std::ostream& out, Format format) {
  std::string text, error;
  bool ok = format == JSON ? tree_text::writeJson(tree_, text, error) : tree_text::writeXml(tree_, text, error);
  // Tested before the first write, so a tree that cannot be expressed in the format puts nothing
  // into the stream.
  if (!ok) {
    setError(error);
    return false;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    setError("Cannot write the settings to the stream");
    return false;
  }
  lastError_.clear();
  return true;
}

bool SettingsManager::saveXML(const std::string& file) { return saveFile(file, XML); }
bool SettingsManager::saveJSON(const std::string& file) { return saveFile(file, JSON); }

bool SettingsManager::saveFile(const std::string& file, Format format) {
  std::string text, error;
  bool ok = format == JSON ? tree_text::writeJson(tree_, text, error) : tree_text::writeXml(tree_, text, error);
  if (!ok) {
    setError(file + ": " + error);
    return false;
  }
  // The target is touched only once the complete text exists. The error from this call is used as
  // it stands, while a formatting error above gets the file name put in front.
  if (!file_access::replaceFile(file, text.data(), text.size(), error)) {
    setError(error);
    return false;
  }
  lastError_.clear();
  return true;
}

}  // namespace solvane
