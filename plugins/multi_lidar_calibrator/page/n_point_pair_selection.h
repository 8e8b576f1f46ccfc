#pragma once
// One side of the point-pair initial guess: a titled list of four lettered area buttons (A to D) that
// records, per area picked in the 3-D view, the indices of the picked points of the list's cloud.
//
// The cloud the picks refer to is the one the list hands to the view when it enters selection mode
// (getShownPointCloud); picks are only ever applied to that cloud.
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <vtkSmartPointer.h>

#include "platform/pcl/point_cloud_fwd.h"

class FusedCloudGenerator;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;
class vtkScanoraInteractorStyle;

class ListWidgetView : public QObject {
  Q_OBJECT

 public:
  ListWidgetView();
  ~ListWidgetView() override;

  // The visible block; whoever puts it into a layout owns it.
  QWidget* getListFrame() const { return listFrame; }
  QListWidget* getListWidget() const { return listWidget; }
  QLabel* getSensorNameLabel() const { return sensorNameLabel; }

  void setSensorMacID(const QString& mac) { sensorMacId = mac; }
  QString getSensorMacID() const { return sensorMacId; }
  void setSensorName(const QString& name);
  void setVTKInteractor(vtkSmartPointer<vtkScanoraInteractorStyle> style);
  void setFusedGenerator(QSharedPointer<FusedCloudGenerator> generator) { fusedGenerator = std::move(generator); }
  void setEnable(bool on);

  std::vector<std::vector<int>> getGroupIndices() const { return groupIndices; }
  int getAreaClickCount() const { return areaClickCount; }
  // The generator's world cloud now.
  solvane::modules::PCL_PointCloudXYZIRConstPtr getPointCloud() const;
  // The cloud handed to the view by the last pointCloudSelectionMode(): the one picks index.
  solvane::modules::PCL_PointCloudXYZIRConstPtr getShownPointCloud() const { return shownCloud; }

  void pointCloudSelectionMode();
  void resetSelectionButtons();

 signals:
  void sendSelectedSensorPointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr sensorPointCloud);
  void requiredPointAreaSelectionCompleted();

 public slots:
  void pointCloudAreaSelected();
  void highlightChecked();
  void setListVisibility(bool status);
  void updateUI(bool dayLightModeOn);

 private:
  void createListWidget();
  void createLayout();
  QString pickedStyle() const;

  QPushButton* checkedButton = nullptr;
  QVBoxLayout* layout = nullptr;
  QPointer<QWidget> listFrame;
  std::vector<std::vector<int>> groupIndices;
  int areaClickCount = 0;
  vtkSmartPointer<vtkScanoraInteractorStyle> interactorStyle;
  QListWidget* listWidget = nullptr;
  QLabel* sensorNameLabel = nullptr;
  QString sensorMacId;
  QSharedPointer<FusedCloudGenerator> fusedGenerator;
  bool dayLightModeOn = false;
  QMetaObject::Connection selectionConnection;
  solvane::modules::PCL_PointCloudXYZIRConstPtr shownCloud;
};
