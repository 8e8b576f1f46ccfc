#pragma once
// Helpers of the calibration tests: clouds, poses, temporary directories and the Python reader.
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/core/pose.h"
#include "platform/pcl/point_types.h"
#include "tools/test_python.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace calib_test {

using Cloud = pcl::PointCloud<solvane::modules::PCL_PointXYZIR>;

// A pose from a translation and intrinsic yaw, pitch, roll in degrees.
inline solvane::Pose pose(float x, float y, float z, float yawDeg, float pitchDeg, float rollDeg) {
  const float k = static_cast<float>(M_PI / 180.0);
  return solvane::Pose(Eigen::Vector3f(x, y, z),
                       solvane::rotationIntrinsicYPRToQuaternion(yawDeg * k, pitchDeg * k, rollDeg * k));
}

// An organised width x height grid on a plane z = height_m in front of the sensor, with intensity = index.
inline std::shared_ptr<Cloud> gridCloud(int width, int height, float z = -1.5f, float step = 0.05f,
                                        float x0 = 2.0f) {
  auto c = std::make_shared<Cloud>();
  c->width = static_cast<std::uint32_t>(width);
  c->height = static_cast<std::uint32_t>(height);
  c->is_dense = true;
  c->points.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    for (int col = 0; col < width; ++col) {
      auto& p = c->points[static_cast<std::size_t>(r * width + col)];
      p.x = x0 + step * static_cast<float>(r);
      p.y = step * static_cast<float>(col - width / 2);
      p.z = z;
      p.data[3] = 1.0f;
      p.intensity = static_cast<float>(r * width + col);
      p.ring = static_cast<std::uint16_t>(r);
    }
  }
  return c;
}

inline bool near(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b, float tol) {
  return (a - b).cwiseAbs().maxCoeff() <= tol;
}

// Runs the plain-Python reader on a calibration file (and an INI export); the parsed JSON, or an object with
// "error" when Python failed.
inline QJsonObject readWithPython(const QString& xml, const QString& ini = QString()) {
  const QString script = QString::fromLocal8Bit(qgetenv("SCANORA_SOURCE_DIR")) +
                         QStringLiteral("/plugins/multi_lidar_calibrator/tests/check_calibration_files.py");
  QProcess p;
  QStringList args{script, xml};
  if (!ini.isEmpty()) args << ini;
  p.start(testPython(), args);
  if (!p.waitForFinished(-1) || p.exitCode() != 0) {
    return QJsonObject{{"error", QString::fromUtf8(p.readAllStandardError())}};
  }
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

inline Eigen::Matrix4f jsonMatrix(const QJsonValue& v) {
  Eigen::Matrix4f m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = static_cast<float>(v.toArray()[r].toArray()[c].toDouble());
  return m;
}

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

}  // namespace calib_test
