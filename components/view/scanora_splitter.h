#pragma once
// A splitter whose first handle can be locked (no dragging, arrow cursor) and coloured, and its handle.
#include <QSplitter>
#include <QSplitterHandle>

class ScanoraSplitter : public QSplitter {
 public:
  explicit ScanoraSplitter(QWidget* parent = nullptr);
  ScanoraSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  bool allowMove() const { return allowMove_; }
  // Needs at least two widgets: the handle between the first and the second is changed.
  void setAllowMove(bool allow);
  void setHandleColor(const QColor& color);

 protected:
  QSplitterHandle* createHandle() override;

 private:
  bool allowMove_ = true;
};

class ScanoraSplitterHandle : public QSplitterHandle {
 public:
  ScanoraSplitterHandle(Qt::Orientation orientation, QSplitter* parent);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool moveAllowed() const;
};
