/*
 * Supplies PCL's visualizer with RGB bytes for a cloud, taken from a shared mapper. Each cloud set
 * here is passed on to the mapper, whose answer on whether it can colour is then stored and gates
 * getColor(). Without a cloud, a mapper or that capability, no colours are produced.
 */
#pragma once
// PCL colour handler that asks a PointColorMapper for the colour of every finite point.
#include <cmath>
#include <memory>
#include <string>

#include <pcl/visualization/point_cloud_color_handlers.h>
#include <vtkUnsignedCharArray.h>

#include "platform/pcl/point_color_mapper.h"

namespace solvane {
namespace modules {

template <typename PointT>
class PointCloudColorHandlerCustomMapper : public pcl::visualization::PointCloudColorHandler<PointT> {
  using Base = pcl::visualization::PointCloudColorHandler<PointT>;

 public:
  using PointCloudConstPtr = typename Base::PointCloudConstPtr;

  PointCloudColorHandlerCustomMapper(const PointCloudConstPtr& cloud, std::shared_ptr<PointColorMapper<PointT>>& mapper,
                                     const std::string& fieldName)
      : Base(cloud), mapper(mapper), fieldName(fieldName) {
    setInputCloud(cloud);
    // Set again here because setInputCloud() leaves the flag untouched when the cloud is null.
    this->capable_ = mapper && mapper->hasColorMapper();
  }

  std::string getName() const override { return "PointCloudColorHandlerCustomMapper"; }
  std::string getFieldName() const override { return fieldName; }

  vtkSmartPointer<vtkDataArray> getColor() const override {
    vtkSmartPointer<vtkDataArray> scalars;
    if (!getColor(scalars)) return nullptr;
    return scalars;
  }

  // Colours of the finite points packed from the start of the array, which has one tuple per point.
  bool getColor(vtkSmartPointer<vtkDataArray>& scalars) const {
    if (!this->capable_ || !this->cloud_ || !mapper) return false;
    // A caller may pass its own array for reuse; one whose elements are not unsigned char fails
    // the cast below and gives false.
    if (!scalars) scalars = vtkSmartPointer<vtkUnsignedCharArray>::New();
    scalars->SetNumberOfComponents(3);
    const auto& points = this->cloud_->points;
    const vtkIdType n = static_cast<vtkIdType>(points.size());
    scalars->SetNumberOfTuples(n);
    auto* colors = vtkUnsignedCharArray::SafeDownCast(scalars);
    if (!colors) return false;
    unsigned char* out = colors->GetPointer(0);
    vtkIdType j = 0;
    for (const PointT& p : points) {
      // Skipped points do not advance j, which counts bytes: for finite, NaN, finite the colours
      // land in bytes 0-2 and 3-5 of the 9 allocated.
      if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
      mapper->getPointColor(p, out[j], out[j + 1], out[j + 2]);
      j += 3;
    }
    return true;
  }

  void setInputCloud(const PointCloudConstPtr& cloud) override {
    this->cloud_ = cloud;
    if (this->cloud_ && mapper) {
      // The mapper gets the cloud before it is asked, so its answer can depend on that cloud.
      mapper->setInputCloud(this->cloud_);
      this->capable_ = mapper->hasColorMapper();
    }
  }

 private:
  std::shared_ptr<PointColorMapper<PointT>> mapper;
  std::string fieldName;
};

}  // namespace modules
}  // namespace solvane
