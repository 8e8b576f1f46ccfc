#pragma once
// A narrow arrow button that slides the first pane of a ScanoraSplitter closed and open again (300 ms),
// thins the handle while the pane is closed and remembers the open size between runs.
#include <QPushButton>

class ScanoraSplitter;

class ScanoraSlideOutButton : public QPushButton {
  Q_OBJECT

 public:
  // The splitter must already hold its widgets.
  ScanoraSlideOutButton(QWidget* parent, ScanoraSplitter* splitter);
  ~ScanoraSlideOutButton() override;

  void onSplitter(int pos);
  int getOpenSize() const { return openSize; }

 public slots:
  void onClicked();
  void onSplitter(int pos, int index);
  void setPosition(int pos);

 private:
  ScanoraSplitter* splitter;
  int openSize = 0;
  int handleWidth = 0;
};
