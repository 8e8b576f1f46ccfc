#pragma once
// Builds a chosen set of camera tool buttons into a container's horizontal layout. The owner of the
// view connects what the buttons do.
//
// Ownership: this widget has no parent, so the caller owns it and deletes it. The buttons it places in the
// container's layout belong to the container; without such a layout they belong to this widget.
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

class ViewControlButton : public QWidget {
  Q_OBJECT

 public:
  enum ControlButtonFlag {
    TOP_VIEW_BUTTON = 1,
    SIDE_VIEW_BUTTON = 2,
    PERSPECTIVE_BUTTON = 4,
    ORTHOGRAPHIC_VIEW_BUTTON = 8,
  };

  // Remembers the container's layout when it is a horizontal box layout.
  explicit ViewControlButton(QWidget* container);

  // flags: sum of ControlButtonFlag values; 0 builds nothing.
  void setupUi(int flags);
  // Sets the icon of a button that setupUi built.
  void setButtonIcon(ControlButtonFlag flag, const QString& imagePath);

  QToolButton* getTopViewButton() const { return topViewButton; }
  QToolButton* getViewButton() const { return viewButton; }
  QToolButton* getSideViewButton() const { return sideViewButton; }
  QToolButton* getPerspectiveButton() const { return perspectiveButton; }
  QToolButton* getOrthographicViewButton() const { return orthographicButton; }

 private:
  QHBoxLayout* containerLayout = nullptr;
  int flags = 0;
  QToolButton* topViewButton = nullptr;
  QToolButton* sideViewButton = nullptr;
  QToolButton* perspectiveButton = nullptr;
  QToolButton* orthographicButton = nullptr;
  QToolButton* viewButton = nullptr;
};
