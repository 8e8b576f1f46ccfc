/*
 * Draws several sensor clouds as a single actor. show() keeps the parts and drops the cached
 * union, then looks up the actor: if its points are held as floats, writePoints() overwrites them
 * in place, otherwise the visualiser builds a new actor from the fused cloud. cloud() fuses the
 * kept parts on first request and reuses the result until the next show(), so an in-place redraw
 * does not pay for it.
 */
#include "plugins/multi_lidar_calibrator/page/fused_cloud_display.h"

#include <cmath>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkUnsignedCharArray.h>

#include "components/view/view_utility.h"
#include "platform/pcl/point_types.h"

using solvane::modules::PCL_PointXYZIR;

namespace {

// Writes the parts' points, moved, as x y z floats; in a non-dense union only the finite ones (as the
// visualiser draws a cloud). Returns the number written.
std::size_t writePoints(const FusedCloudGenerator::WorldParts& parts, bool dense, float* out) {
  float* o = out;
  for (const auto& part : parts) {
    const Eigen::Matrix3f r = part.pose.linear();
    const Eigen::Vector3f t = part.pose.translation();
    for (const PCL_PointXYZIR& p : part.cloud->points) {
      if (!dense && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
      // The map lets the result land straight in the output, which must have room for the points
      // of all parts.
      Eigen::Map<Eigen::Vector3f> moved(o);
      moved = r * p.getVector3fMap() + t;
      o += 3;
    }
  }
  return std::size_t(o - out) / 3;
}

}  // namespace

void FusedCloudDisplay::show(pcl::visualization::PCLVisualizer& viewer, const std::string& id,
                             FusedCloudGenerator::WorldParts parts, const QColor& colour, double pointSize) {
  parts_ = std::move(parts);
  cloud_.reset();
  shown_ = true;
  bool dense = true;
  std::size_t total = 0;
  for (const auto& part : parts_) {
    // One non-dense part makes the finite check apply to the whole union: 150 points of which 3
    // hold NaN give total 150 but n 147.
    dense = dense && part.cloud->is_dense;
    total += part.cloud->points.size();
  }

  auto actors = viewer.getCloudActorMap();
  auto it = actors->find(id);
  vtkPolyData* poly = nullptr;
  if (it != actors->end() && it->second.actor && it->second.actor->GetMapper())
    poly = vtkPolyData::SafeDownCast(it->second.actor->GetMapper()->GetInput());
  vtkFloatArray* xyz = poly && poly->GetPoints() ? vtkFloatArray::SafeDownCast(poly->GetPoints()->GetData()) : nullptr;
  if (!xyz) {
    // A new actor, made by the visualiser from the fused cloud.
    const auto fused = cloud();
    points_ = fused->size();
    // The handler's colours are not kept here; null makes the next in-place redraw build its own
    // array.
    colours_ = nullptr;
    pcl::visualization::PointCloudColorHandlerCustom<PCL_PointXYZIR> handler(fused, colour.red(), colour.green(),
                                                                             colour.blue());
    // addPointCloud() refuses an id already in use.
    viewer.removePointCloud(id);
    viewer.addPointCloud<PCL_PointXYZIR>(fused, handler, id);
    viewer.setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, pointSize, id);
    return;
  }

  vtkPoints* points = poly->GetPoints();
  // Sized for the upper bound before GetPointer(), as growing may move the buffer; cut to the
  // written count below.
  points->SetNumberOfPoints(vtkIdType(total));
  const vtkIdType n = vtkIdType(writePoints(parts_, dense, xyz->GetPointer(0)));
  points->SetNumberOfPoints(n);
  // VTK cannot see writes through a raw pointer; without this the old positions could stay on
  // screen.
  points->Modified();
  points_ = total;

  if (poly->GetVerts()->GetNumberOfCells() != n) poly->SetVerts(utility::vertexCells(n));
  // Recoloured when the count or colour changes, or when something else has replaced the actor's
  // scalars.
  if (!colours_ || poly->GetPointData()->GetScalars() != colours_.Get() || colours_->GetNumberOfTuples() != n ||
      coloured_ != colour) {
    colours_ = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours_->SetNumberOfComponents(3);
    colours_->SetNumberOfTuples(n);
    unsigned char* c = colours_->GetPointer(0);
    for (vtkIdType i = 0; i < n; ++i, c += 3) {
      c[0] = static_cast<unsigned char>(colour.red());
      c[1] = static_cast<unsigned char>(colour.green());
      c[2] = static_cast<unsigned char>(colour.blue());
    }
    coloured_ = colour;
    poly->GetPointData()->SetScalars(colours_);
    double range[2];
    colours_->GetRange(range);
    it->second.actor->GetMapper()->SetScalarRange(range);
  }
  poly->Modified();
}

FusedCloudGenerator::CloudConstPtr FusedCloudDisplay::cloud() {
  if (!cloud_ && shown_) cloud_ = FusedCloudGenerator::fuse(parts_);
  return cloud_;
}
