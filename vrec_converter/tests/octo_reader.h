#pragma once
// OctoMap's reader on a bare node stream, given the file header OctoMap's own files carry.
#include <memory>
#include <sstream>
#include <string>

#include <octomap/AbstractOcTree.h>
#include <octomap/OcTree.h>

namespace conv_test {

inline std::unique_ptr<octomap::OcTree> readOctoNodes(const std::string& nodes, double resolution) {
  std::stringstream file;
  file << "# Octomap OcTree file\nid OcTree\nsize " << nodes.size() / 5 << "\nres " << resolution << "\ndata\n"
       << nodes;
  std::unique_ptr<octomap::AbstractOcTree> tree(octomap::AbstractOcTree::read(file));
  auto* oc = dynamic_cast<octomap::OcTree*>(tree.get());
  if (oc) tree.release();
  return std::unique_ptr<octomap::OcTree>(oc);
}

}  // namespace conv_test
