// The evaluation-field list of AlertControlWidget: rows, the add row, creating, selecting, moving, renaming
// and deleting fields, and the zone actions of the rows.
#include <QRegExp>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "ui_alert_control_widget.h"

namespace detection = solvane::filter::detection;

namespace {
QString fieldName(int index) { return QStringLiteral("Evaluation Field %1").arg(index); }
}  // namespace

void AlertControlWidget::updateEvaluationFields() {
  bool anyOpen = false;
  for (auto* row : brellin_field_widgets_) anyOpen = anyOpen || row->expanded;
  listEvaluationFields(anyOpen);
}

void AlertControlWidget::listEvaluationFields(bool openSelected) {
  QLayout* layout = ui_->evaluation_scroll_area_widget->layout();
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (auto* row : brellin_field_widgets_) zone_list_rows::retire(row, this);
  brellin_field_widgets_.clear();
  if (!zone_detector_) return;
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR) pin_mappings_.reset();
  for (const auto& pair : field_index_pairs_) {
    if (!pair.field) continue;
    auto* row = new BrellinEvaluationFieldWidget(ui_->evaluation_scroll_area_widget, zone_detector_, pair.field,
                                                 pair.index, selected_zone_,
                                                 openSelected && pair.index == selected_field_,
                                                 pin_mappings_, sensor_type_);
    connectFieldRow(row);
    layout->addWidget(row);
    brellin_field_widgets_.push_back(row);
  }
  const auto& fields = zone_detector_->getEvaluationFieldArray();
  if (brellin_field_widgets_.size() < zone_detector_->getSettings().evaluationFieldCount) {
    std::size_t free = 0;
    while (free < fields.size() && fields[free]) ++free;
    // Redrawing the list keeps the zone chosen: the toolbar and the view go on editing it.
    const int zone = selected_zone_;
    addBrellinEvaluationField(int(free));
    selected_zone_ = zone;
  }
}

void AlertControlWidget::addBrellinEvaluationField(int index) {
  if (processing_evaluation_field_) return;
  selected_zone_ = -1;
  auto* row = new BrellinEvaluationFieldWidget(ui_->evaluation_scroll_area_widget, zone_detector_, nullptr, index, -1,
                                               false, pin_mappings_, sensor_type_);
  connect(row, &BrellinEvaluationFieldWidget::startBrellinEvaluationField, this,
          [this, row](int code) { startField(row, code); });
  // Once its field is made, the add row stands for that field until the next rebuild.
  connectFieldRow(row);
  ui_->evaluation_scroll_area_widget->layout()->addWidget(row);
  brellin_field_widgets_.push_back(row);
}

void AlertControlWidget::connectFieldRow(BrellinEvaluationFieldWidget* row) {
  connect(row, &BrellinEvaluationFieldWidget::brellinStartZone, this,
          [this](int field, int zone, AlertVisualizer::DetectionZoneType kind) {
            selected_field_ = field;
            selected_zone_ = zone;
            emit resetTopViewVisualizer();
            emit startEvaluationFieldZone(field, zone, kind);
          });
  connect(row, &BrellinEvaluationFieldWidget::brellinDrawZoneStarted, this, &AlertControlWidget::drawZoneStarted);
  connect(row, &BrellinEvaluationFieldWidget::brellinDeleteField, this, &AlertControlWidget::deleteField);
  connect(row, &BrellinEvaluationFieldWidget::brellinUpdateEFZoneName, this, &AlertControlWidget::updateEFZoneName);
  connect(row, &BrellinEvaluationFieldWidget::brellinDeleteZone, this, [this](int field, int zone) {
    if (sensor_type_ != CREST_SPAN_PWR_SENSOR) movePinsAfterDeletion(field, zone);
    emit deleteEvaluationFieldZone(field, zone);
  });
  connect(row, &BrellinEvaluationFieldWidget::fieldIndexChanged, this,
          [this, row](int from, int to) { moveField(row, from, to); });
  connect(row, &BrellinEvaluationFieldWidget::fieldNameChanged, this,
          [this, row](int i, QString const& name) { renameField(row, i, name); });
  connect(row, &BrellinEvaluationFieldWidget::brellinSelectEvaluationField, this,
          [this, row](int) { selectField(row, row->fieldIndex()); });
  connect(row, &BrellinEvaluationFieldWidget::brellinSendTotalZonesParEvaluationField, this,
          [this](int field, int count, bool addRow) {
            if (addRow || !processing_evaluation_field_) emit totalZonesParEvaluationField(field, count);
          });
  connect(row, &BrellinEvaluationFieldWidget::brellinSelectActiveZone, this, [this](int field, int zone) {
    selected_exclusion_zone_name_.clear();
    selected_field_ = field;
    selected_zone_ = zone;
    emit selectActiveEvaluationFieldZone(field, zone);
  });
}

void AlertControlWidget::movePinsAfterDeletion(int field, int zone) {
  if (!pin_mappings_ || !zone_detector_ || zone < 0) return;
  const std::size_t slotCount = zone_detector_->getSettings().zonesPerEvaluationField;
  if (std::size_t(zone) >= slotCount) return;
  // The zones after the deleted one move down a slot in the detector; their pins go with them.
  const std::size_t end = zone_list_rows::deletionEnd(std::size_t(zone), slotCount, [&](std::size_t i) {
    return zone_detector_->getZone(field, int(i)) != nullptr;
  });
  for (std::size_t i = std::size_t(zone); i + 1 < end; ++i)
    pin_mappings_->set(field, int(i), pin_mappings_->at(field, int(i + 1)));
  pin_mappings_->set(field, int(end - 1), -1);
}

void AlertControlWidget::closeFieldRows(BrellinEvaluationFieldWidget* keep) {
  for (auto* row : brellin_field_widgets_)
    if (row != keep && row->hasField()) row->setSelectedBrellinEvaluationField(false);
}

void AlertControlWidget::startField(BrellinEvaluationFieldWidget* row, int code) {
  if (processing_evaluation_field_) {
    row->brellinStartEvaluationFailed();
    emit showWarningDialogPopup();
    return;
  }
  if (!zone_detector_ || code < 0 || std::uint32_t(code) >= zone_detector_->getSettings().evaluationFieldCount) return;
  auto field = std::make_shared<detection::EvaluationField>(zone_detector_->getSettings().zonesPerEvaluationField);
  field->name = fieldName(code).toStdString();
  selected_zone_ = -1;
  zone_detector_->setEvaluationField(field, code);
  field_index_pairs_.append({code, zone_detector_->getEvaluationField(code)});
  selected_field_ = code;
  closeFieldRows(row);
  emit evaluationFieldStarted();
  emit selectActiveEvaluationField(code);
  // The add row cannot list zones: the new field gets a row of its own, open on its add-zone row.
  row->expanded = true;
  updateEvaluationFields();
}

void AlertControlWidget::selectField(BrellinEvaluationFieldWidget* row, int index) {
  if (processing_evaluation_field_) {
    row->setBrellinFieldPreviousState(index == selected_field_);
    emit showWarningDialogPopup();
    return;
  }
  selected_zone_ = -1;
  if (index != selected_field_) {
    closeFieldRows(row);
    row->expanded = true;
  }
  selected_field_ = index;
  emit selectActiveEvaluationField(index);
}

void AlertControlWidget::deleteField(int index) {
  if (processing_evaluation_field_ && index != selected_field_) {
    emit showWarningDialogPopup();
    return;
  }
  deleteBrellinEvaluationField(index);
  emit selectBrellinEvaluationFieldIndex(index);
}

void AlertControlWidget::deleteBrellinEvaluationField(int index) {
  updatePins(index, -1);
  for (int p = 0; p < field_index_pairs_.size(); ++p) {
    if (field_index_pairs_[p].index != index) continue;
    field_index_pairs_.remove(p);
    break;
  }
  for (auto it = brellin_field_widgets_.begin(); it != brellin_field_widgets_.end(); ++it) {
    BrellinEvaluationFieldWidget* row = *it;
    if (!row->hasField() || row->fieldIndex() != index) continue;
    brellin_field_widgets_.erase(it);
    // Its delete button's signal may still be on the stack: the row goes once that returns, silent till then.
    zone_list_rows::retire(row, this);
    break;
  }
  bool anyOpen = false;
  for (auto* row : brellin_field_widgets_) anyOpen = anyOpen || (row->hasField() && row->expanded);
  // The other fields keep their indices, and so does the selection of one of them.
  if (selected_field_ == index || !anyOpen) selected_field_ = -1;
}

void AlertControlWidget::moveField(BrellinEvaluationFieldWidget* row, int from, int to) {
  if (from == to || !zone_detector_) return;
  for (const auto& pair : field_index_pairs_) {
    if (pair.index != to) continue;
    alert_message_box::show(QStringLiteral("Evaluation Index Failed"),
                            QStringLiteral("The Evalaution Field Already Exists"), {200, QMessageBox::Warning});
    row->setEvaluationFieldIndex(from);
    return;
  }
  if (to < 0 || std::uint32_t(to) >= zone_detector_->getSettings().evaluationFieldCount) return;
  updatePins(to, from);
  auto field = zone_detector_->getEvaluationField(from);
  zone_detector_->setEvaluationField(field, to);
  zone_detector_->setEvaluationField(nullptr, from);
  if (field) {
    field->name = fieldName(to).toStdString();
    // Every zone, also past an empty slot: a name left from the old code could be a new default name.
    for (std::size_t j = 0; j < field->size(); ++j)
      if (field->getZone(j)) field->setZoneName(j, zone_list_rows::defaultZoneName(to, j).toStdString());
  }
  for (auto& pair : field_index_pairs_)
    if (pair.index == from) pair.index = to;
  selected_field_ = to;
  emit updateBrellinEvaluationFieldindex(to);
  // The row was built for the old code: the list is made again so that every row names its own field.
  for (auto* r : brellin_field_widgets_) r->expanded = r->hasField() && r->fieldIndex() == from;
  updateEvaluationFields();
}

void AlertControlWidget::renameField(BrellinEvaluationFieldWidget* row, int index, QString const& name) {
  QString error;
  if (name.isEmpty() || QRegExp(QStringLiteral("^(?!\\s*$).+")).indexIn(name) < 0) {
    error = QStringLiteral("Name must not be empty.");
  } else if (zone_list_rows::nameFits(name, error) && zone_detector_) {
    for (const auto& field : zone_detector_->getEvaluationFieldArray())
      if (field && QString::fromUtf8(field->name.c_str()) == name) error = QStringLiteral("Name already exists.");
  }
  // The box runs the event loop: the field is looked up once it is closed (a configuration taken meanwhile built
  // the list again, this row retired).
  if (!error.isEmpty())
    alert_message_box::show(QStringLiteral("Evaluation Name Failed"), error, {200, QMessageBox::Warning});
  const auto field = zone_detector_ ? zone_detector_->getEvaluationField(index) : nullptr;
  if (!error.isEmpty() || !field) {
    // The header shows the name the configuration holds (also the button's text an edit is compared with).
    row->setEvaluationFieldName(field ? QString::fromStdString(field->name) : QString());
    return;
  }
  field->name = name.toStdString();
}
