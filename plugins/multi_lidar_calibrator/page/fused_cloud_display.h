#pragma once
// The calibrated sensors drawn as one cloud of one colour in a PCL visualiser: the members' newest clouds, each
// moved by its cloud-to-world transform. A redraw moves the points straight into the cloud actor's arrays and keeps
// the colours and vertices while the point count and colour stay; the fused cloud itself is only built when asked
// for (e.g. to fit the camera to it).
//
//   FusedCloudDisplay fused;
//   fused.show(viewer, "FUSECLOUDNAME", generator.getWorldParts(nullptr), generator.getFusedCloudColour(), 1);
//   auto cloud = fused.cloud();   // what is shown, as a world cloud
#include <string>

#include <QColor>
#include <vtkSmartPointer.h>

#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"

namespace pcl::visualization {
class PCLVisualizer;
}
class vtkUnsignedCharArray;

class FusedCloudDisplay {
 public:
  // Shows the parts under `id`: updates the cloud actor of that id, or adds one (of point size `pointSize`).
  void show(pcl::visualization::PCLVisualizer& viewer, const std::string& id, FusedCloudGenerator::WorldParts parts,
            const QColor& colour, double pointSize);
  // Whether anything was shown, and whether that held no points.
  bool shown() const { return shown_; }
  bool empty() const { return shown_ && points_ == 0; }
  // The last cloud shown, in world coordinates (null before the first show).
  FusedCloudGenerator::CloudConstPtr cloud();

 private:
  FusedCloudGenerator::WorldParts parts_;
  FusedCloudGenerator::CloudConstPtr cloud_;
  std::size_t points_ = 0;
  bool shown_ = false;
  // The colour array last given to the actor, and its colour.
  vtkSmartPointer<vtkUnsignedCharArray> colours_;
  QColor coloured_;
};
