#pragma once
// ICP registration of a source cloud onto a target cloud with a point-to-plane error minimised by
// Levenberg-Marquardt; each of the six rigid degrees of freedom can be frozen.
//
//   RegisterScans<pcl::PointNormal> reg;
//   reg.setSourceCloud(source);
//   reg.setTargetCloud(target);
//   reg.setTSourceToTarget(initialGuess);
//   if (reg.align()) use(reg.getTSourceToTarget(), reg.getFitnessScore(), reg.getAlignedCloud());
//
// Ready instances: pcl::PointNormal (uses the clouds' own normals), pcl::PointXYZ,
// solvane::modules::PCL_PointXYZ and solvane::modules::PCL_PointXYZIR (normals estimated).
#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace solvane {
namespace calibration {

struct IcpParameters {
  double transformationEpsilon = 1e-6;
  int maximumIterations = 100;
  bool useReciprocalCorrespondences = true;
  double maxCorrespondenceDistance = 100.0;
  // Probability with which random subsampling keeps a point; subsampling runs only when it differs from 1.0.
  double samplingRatio = 1.0;
  // Normal estimation of unorganised clouds: exactly one of the two must be non-zero (k = 0: radius search).
  double normalSearchRadius = 5.0;
  int normalKSearch = 0;
  bool enableTranslationX = true;
  bool enableTranslationY = true;
  bool enableTranslationZ = true;
  bool enableRotationX = true;  // roll
  bool enableRotationY = true;  // pitch
  bool enableRotationZ = true;  // yaw
};

template <typename PointT>
class RegisterScans {
 public:
  using PointCloud = pcl::PointCloud<PointT>;
  using CloudPtr = typename PointCloud::Ptr;
  using CloudConstPtr = typename PointCloud::ConstPtr;
  using NormalCloudPtr = pcl::PointCloud<pcl::PointNormal>::Ptr;
  using NormalCloudConstPtr = pcl::PointCloud<pcl::PointNormal>::ConstPtr;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  RegisterScans();
  virtual ~RegisterScans();

  void setSourceCloud(const CloudConstPtr& cloud) { source_ = cloud; }
  const CloudConstPtr& getSourceCloud() const { return source_; }
  void setTargetCloud(const CloudConstPtr& cloud) { target_ = cloud; }
  const CloudConstPtr& getTargetCloud() const { return target_; }
  // A new cloud after each converged align: the source as set, moved by the result.
  const CloudPtr& getAlignedCloud() const { return aligned_; }

  // Initial guess of align and, after a converged align, its result.
  void setTSourceToTarget(const Eigen::Matrix4f& t) { tSourceToTarget_ = t; }
  const Eigen::Matrix4f& getTSourceToTarget() const { return tSourceToTarget_; }

  void setIcpParameters(const IcpParameters& p) { params_ = p; }
  const IcpParameters& getIcpParameters() const { return params_; }

  // Fitness of the last converged align; -1.0 before any.
  double getFitnessScore() const { return fitness_; }

  // The cloud with normals for the ICP: its own normals for pcl::PointNormal, sparse-graph normals for an
  // organised cloud (height and width above 2), else a k-d tree estimate with the parameters' radius or k.
  // The pcl::PointNormal instance hands back the given cloud itself (no copy).
  NormalCloudConstPtr computeNormals(const CloudConstPtr& cloud) const;

  // Normals of an organised cloud from its row and column neighbours, pointing away from the origin; points
  // whose normal failed are dropped, so the result is unorganised.
  static NormalCloudPtr computeSparseGraphBasedNormals(const CloudConstPtr& cloud);

  // Registers source onto target starting from the current transform. True when the ICP converged; otherwise
  // transform, fitness and aligned cloud keep their values.
  bool align();

 private:
  // Finite-point filter, then normals (and the random subsampling when it is on).
  NormalCloudConstPtr prepare(const CloudConstPtr& cloud, bool subsample) const;

  CloudConstPtr source_;
  CloudConstPtr target_;
  CloudPtr aligned_;
  Eigen::Matrix4f tSourceToTarget_ = Eigen::Matrix4f::Identity();
  IcpParameters params_;
  double fitness_ = -1.0;
};

namespace detail {

// The ICP on prepared clouds (shared by every instance). Returns true and fills `transform` and `fitness` on
// convergence.
bool runPointToPlaneIcp(const pcl::PointCloud<pcl::PointNormal>::ConstPtr& source,
                        const pcl::PointCloud<pcl::PointNormal>::ConstPtr& target, const IcpParameters& params,
                        const Eigen::Matrix4f& guess, Eigen::Matrix4f& transform, double& fitness);

// True when subsampling runs for this ratio.
bool subsamplingOn(double samplingRatio);

}  // namespace detail

}  // namespace calibration
}  // namespace solvane
