#pragma once
// Flow layout: items left to right, a new row when the next item would pass the right edge.
#include <QLayout>
#include <QList>
#include <QStyle>

class AdaptiveLayout : public QLayout {
 public:
  AdaptiveLayout(QWidget* parent, int margin = -1, int hSpacing = -1, int vSpacing = -1);
  AdaptiveLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
  ~AdaptiveLayout() override;

  int horizontalSpacing() const;
  int verticalSpacing() const;

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;

  // Places the items in rect (or only measures, with testOnly); returns the height used.
  int doLayout(const QRect& rect, bool testOnly) const;
  int smartSpacing(QStyle::PixelMetric pm) const;

 private:
  QList<QLayoutItem*> items;
  int hSpace;
  int vSpace;
};
