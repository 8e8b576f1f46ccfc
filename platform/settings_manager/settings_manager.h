#pragma once
// A settings tree below the implicit root element "Settings", with a stack of current nodes, typed access,
// and XML/JSON load and save.
//
//   solvane::SettingsManager s;
//   s.pathPush("Sensors");
//   s.pathPush("Lidar", 0);         // child 0 named "Lidar", created when missing
//   s.set<std::string>("name", "front");
//   s.pathResetToRoot();
//   s.saveXML("/tmp/settings.xml");  // atomic: temporary file, then rename (through a link to its target)
#include <cstddef>
#include <iosfwd>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/detail/file_parser_error.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/logging_manager/logging_manager.h"
#include "platform/settings_manager/settings_translators.h"

namespace solvane {

// The settings tree. Paths are dot-separated and relative to the current node (the top of the path stack).
// Values are node texts; typed reads and writes convert them (numbers in the classic locale, floating point
// written in the shortest form that reads back exactly, booleans as "true"/"false", read from "1"/"0" too).
// Not thread-safe: one thread at a time.
class SettingsManager : public LoggedComponent {
 public:
  using ptree = boost::property_tree::ptree;
  enum Format { XML = 0, JSON = 1 };

  // Name of the implicit root element.
  static const char* const ROOT;

  // An empty tree; the root "Settings" is current.
  SettingsManager();
  // A copy of `tree`, which holds the root element "Settings" (created when missing); the root is current.
  explicit SettingsManager(const ptree& tree);
  // Copies the tree and the path stack.
  SettingsManager(const SettingsManager& other);
  SettingsManager& operator=(const SettingsManager& other);
  ~SettingsManager() override;

  // --- path stack ---------------------------------------------------------------------------------------------
  // The node at the dot-separated path below the current node becomes current (first child of each name),
  // created when missing. Returns the new current path text.
  std::string pathPush(const std::string& path);
  // The index-th (from 0) child named `name` becomes current; missing children up to it are created. When `copy`
  // is not null it receives a copy of that node's subtree. A negative index throws ptree_bad_path.
  // Walking the children by rising index (push i, pop, push i + 1) reads each child once: the search goes on
  // from where the last push from the same node found its child.
  std::string pathPush(const std::string& name, int index, ptree* copy = nullptr);
  // Back to the node current before the last push (stays at the root). Returns the new current path text.
  std::string pathPop();
  void pathResetToRoot();
  // "Settings" followed by "." and the name of every pushed node, e.g. "Settings.ZoneDetector.EvaluationField".
  const std::string& getCurrentPath() const;

  // --- children of the current node ---------------------------------------------------------------------------
  bool exists(const std::string& path) const;
  // Children named `name` (the last part of a dotted path, below the node the rest names).
  int getChildCount(const std::string& name) const;
  boost::optional<ptree&> getChildOptional(const std::string& path);
  boost::optional<const ptree&> getChildOptional(const std::string& path) const;
  // Puts a copy of `child` at the path, replacing the first node there (or adding it).
  void putChild(const std::string& path, const ptree& child);
  // Removes every child with the last name of the path; returns how many were removed.
  std::size_t deleteChild(const std::string& path);

  // The current node, and the whole tree (whose one top element is "Settings"). Callers may change them freely
  // below the current node; the root and the nodes on the path stack must stay. A reference is for use at once:
  // children removed through one kept across a later pathPush(name, index) may be nodes that push still knows.
  ptree& getCurrentNode();
  const ptree& getCurrentNode() const;
  ptree& getTree();
  const ptree& getTree() const;

  // --- typed access ---------------------------------------------------------------------------------------------
  // Value at the key; a missing key throws ptree_bad_path, a text that does not convert ptree_bad_data.
  // Logs at trace level "got <path>.<key>, value: <value>".
  template <typename T>
  T get(const std::string& key) const;
  // Value at the key, or the default when it is missing or does not convert.
  // Logs at trace level "got <path>.<key>, default: <default>, value  : <value>".
  template <typename T>
  T get(const std::string& key, const T& defaultValue) const;
  std::string get(const std::string& key, const char* defaultValue) const {
    return get<std::string>(key, std::string(defaultValue));
  }
  // Text of the index-th child named `key` of the current node; throws ptree_error
  // "Cannot access <index> with node named <key>" when there are not more than index of them.
  template <typename T>
  T getAtIndex(const std::string& key, int index) const;
  // Replaces the text at the key (keeping its children), or adds the child.
  // Logs at debug level "set <path>.<key> to: <value>".
  template <typename T>
  void set(const std::string& key, const T& value);
  void set(const std::string& key, const char* value) { set<std::string>(key, std::string(value)); }
  // Always adds a new child at the key. Logs at debug level "add <path>.<key> to: <value>".
  template <typename T>
  void add(const std::string& key, const T& value);
  void add(const std::string& key, const char* value) { add<std::string>(key, std::string(value)); }

  // --- load and save ------------------------------------------------------------------------------------------
  // Largest file a load reads (256 MiB).
  static const std::size_t MAX_FILE_BYTES;
  // Loads return true on success; on failure the tree is unchanged and getLastError() tells why.
  // A successful load replaces the tree and makes the root current. The loaded text must hold "Settings".
  // Only a regular file of at most MAX_FILE_BYTES is read (file_access::readRegularFile): a FIFO, a device or a
  // directory is refused at once (the open waits for no writer), a larger file once that many bytes have been
  // read, a symbolic link that leads to no file or that is not followed (file_access.h) naming it.
  bool loadXML(const std::string& file);
  bool loadJSON(const std::string& file);
  // Throws (boost::property_tree::file_parser_error) on text that is not of the format; returns false with
  // getLastError() when the text parses but holds no "Settings".
  bool loadStream(std::istream& in, Format format);
  // Saves write a temporary file beside `file` and rename it over `file` (file_access::replaceFile): an
  // interrupted or failed save leaves the old file; a symbolic link stays a link, the file it leads to replaced,
  // and one that leads to no file or is not followed (another user's link to a file not theirs: file_access.h) is
  // refused, as is what is no regular file (a FIFO, a device, a directory). An existing file keeps its
  // permissions, a new one takes the umask.
  // They return false with getLastError() when the tree cannot be written in the format
  // (e.g. an element name that is not an XML name) or the file cannot be written.
  // JSON is written compact on one line (a file no larger than the text it was read from, but for the quotes
  // around values that had none); XML indented.
  bool saveXML(const std::string& file);
  bool saveJSON(const std::string& file);
  // The same text to a stream. Returns false with getLastError() on failure.
  bool saveStream(std::ostream& out, Format format);

  // The last error text; empty after a successful load or save.
  const std::string& getLastError() const { return lastError_; }

 private:
  // Where pathPush(name, index) from a frame last found its child: the parent walked, and the index-th child
  // of that name in it.
  struct Cursor {
    ptree* parent = nullptr;
    std::string name;
    int index = 0;
    ptree::iterator at;
  };
  struct Frame {
    ptree* node;
    std::string path;
    Cursor cursor;
  };
  std::string fullKey(const std::string& key) const { return path_.back().path + "." + key; }
  void resetStack();
  // Before the current node's subtree may change other than by appending: forgets every cursor whose parent
  // may lie in it (all but those whose found child is still on the path stack below the current node).
  void releaseCursors();
  ptree& node() { return *path_.back().node; }
  void setError(const std::string& text);
  bool adoptLoaded(ptree& loaded, const std::string& source);
  // The bytes of a file for a load; false with the error set.
  bool readFileText(const std::string& file, std::string& text);
  bool saveFile(const std::string& file, Format format);

  ptree tree_;
  std::vector<Frame> path_;  // never empty; path_[0] is the root
  std::string lastError_;
};

template <typename T>
T SettingsManager::get(const std::string& key) const {
  T value = getCurrentNode().get<T>(ptree::path_type(key, '.'), settings_detail::Translator<T>());
  LOG_TRACE(logger_) << "got " << fullKey(key) << ", value: " << value;
  return value;
}

template <typename T>
T SettingsManager::get(const std::string& key, const T& defaultValue) const {
  T value = getCurrentNode().get<T>(ptree::path_type(key, '.'), defaultValue, settings_detail::Translator<T>());
  LOG_TRACE(logger_) << "got " << fullKey(key) << ", default: " << defaultValue << ", value  : " << value;
  return value;
}

template <typename T>
T SettingsManager::getAtIndex(const std::string& key, int index) const {
  if (index >= 0) {
    int i = 0;
    for (const auto& child : getCurrentNode()) {
      if (child.first != key) continue;
      if (i++ == index) {
        if (boost::optional<T> v = child.second.template get_value_optional<T>(settings_detail::Translator<T>()))
          return *v;
        throw boost::property_tree::ptree_bad_data("conversion of data to type \"" +
                                                       std::string(typeid(T).name()) + "\" failed",
                                                   child.second.data());
      }
    }
  }
  throw boost::property_tree::ptree_error("Cannot access " + std::to_string(index) + " with node named " + key);
}

template <typename T>
void SettingsManager::set(const std::string& key, const T& value) {
  node().put(ptree::path_type(key, '.'), value, settings_detail::Translator<T>());
  logger_.debug() << "set " << fullKey(key) << " to: " << value;
}

template <typename T>
void SettingsManager::add(const std::string& key, const T& value) {
  node().add(ptree::path_type(key, '.'), value, settings_detail::Translator<T>());
  logger_.debug() << "add " << fullKey(key) << " to: " << value;
}

}  // namespace solvane
