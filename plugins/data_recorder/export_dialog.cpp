/*
 * Creates the export form's widgets on the dialog and owns the form object.
 */
#include "plugins/data_recorder/export_dialog.h"

#include "ui_ExportDialog_frame.h"

ExportDialog::ExportDialog(QWidget* parent) : QDialog(parent), ui(new Ui_ExportDialog_frame) { ui->setupUi(this); }

ExportDialog::~ExportDialog() { delete ui; }
