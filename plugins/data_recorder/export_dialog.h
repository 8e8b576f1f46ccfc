#pragma once
// The export page's widget: a dialog holding the export form; the recorder page drives it.
#include <QDialog>

class Ui_ExportDialog_frame;

class ExportDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ExportDialog(QWidget* parent = nullptr);
  ~ExportDialog() override;

  Ui_ExportDialog_frame& form() { return *ui; }

 private:
  Ui_ExportDialog_frame* ui;
};
