/*
 * Keeps the rules for slots, names and rows of the zone lists, with no state of its own between
 * calls. Slot searches ask the detector or a callback which slots hold a zone. For typed names,
 * nameFits checks the length and uniqueInField the clash, while freeZoneName and
 * makeZoneNamesUnique get clash-free names from firstFree. limitName puts a byte counter into the
 * name's editor, and clear empties a list by passing its rows to retire.
 */
#include "plugins/alert/panels/zone_list_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>
#include <unordered_set>

#include "components/view/editable_button.h"
#include "components/view/line_edit_extended_signals.h"
#include "components/view/modal_loop.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "zone_detector/zone_detector.h"

namespace zone_list_rows {

int filledSlots(const solvane::filter::detection::ZoneDetector* detector, int field, std::size_t slotCount) {
  int count = 0;
  // The detector is tested in the loop condition, so a null one gives 0.
  for (std::size_t i = 0; detector && i < slotCount; ++i)
    if (detector->getZone(field, int(i))) ++count;
  return count;
}

std::size_t deletionEnd(std::size_t deleted, std::size_t slotCount, const std::function<bool(std::size_t)>& occupied) {
  // With 5 slots, slot 1 deleted, slot 2 filled and slot 3 empty, end is 3: slot 1 takes the zone
  // of slot 2, and slot 2 ends empty.
  std::size_t end = deleted + 1;
  while (end < slotCount && occupied(end)) ++end;
  // Matters when `deleted` is not below slotCount: 5 of 5 slots would otherwise give 6.
  return std::min(end, slotCount);
}

std::size_t firstFreeSlot(const solvane::filter::detection::ZoneDetector* detector, int field, std::size_t slotCount) {
  std::size_t slot = 0;
  while (detector && slot < slotCount && detector->getZone(field, int(slot))) ++slot;
  return slot;
}

QString fieldLabel(std::size_t index, const std::string& name) {
  // The name goes in last, so a "%1" inside it is not taken for a place marker.
  return QStringLiteral("Evaluation field %1 \"%2\"").arg(index).arg(QString::fromStdString(name));
}

QString defaultZoneName(int field, std::size_t slot) { return QStringLiteral("Zone%1:%2").arg(field).arg(slot); }

// An `except` beyond the last slot leaves no slot out; a null field holds no names.
bool nameHeld(const solvane::filter::detection::EvaluationField* field, const std::string& name, std::size_t except) {
  for (std::size_t s = 0; field && s < field->size(); ++s) {
    const auto zone = s == except ? nullptr : field->getZone(s);
    if (zone && zone->getName() == name) return true;
  }
  return false;
}

namespace {
// The first of the slot's default name and "Zone<index>:<n>", n above the slot, that `held` does not hold.
QString firstFree(int index, std::size_t slot, const std::function<bool(const std::string&)>& held) {
  // Needs no upper bound, as a field holds finitely many names. For index 1 and slot 2 with
  // "Zone1:2" held, n moves to 3 and gives "Zone1:3".
  for (std::size_t n = slot;; ++n) {
    const QString name = defaultZoneName(index, n);
    if (!held(name.toStdString())) return name;
  }
}
}  // namespace

QString freeZoneName(const solvane::filter::detection::EvaluationField* field, int index, std::size_t slot) {
  // The slot itself is left out, so a zone already in it does not block its own default name.
  return firstFree(index, slot, [&](const std::string& name) { return nameHeld(field, name, slot); });
}

QStringList makeZoneNamesUnique(solvane::filter::detection::ZoneDetector& detector) {
  QStringList renamed;
  const auto& fields = detector.getEvaluationFieldArray();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto& field = fields[f];
    if (!field) continue;
    // `all` has the names of every slot, `seen` those of the slots passed so far. With "A", "A",
    // "Zone0:1" in field 0, slot 1 skips its default name because slot 2 holds it, and becomes
    // "Zone0:2".
    std::unordered_set<std::string> all, seen;
    for (std::size_t s = 0; s < field->size(); ++s)
      if (const auto zone = field->getZone(s)) all.insert(zone->getName());
    for (std::size_t s = 0; s < field->size(); ++s) {
      const auto zone = field->getZone(s);
      if (!zone) continue;
      const std::string name = zone->getName();
      // The first slot with a name keeps it; insert fails only for a later one.
      if (seen.insert(name).second) continue;
      const QString unique = firstFree(int(f), s, [&](const std::string& n) { return all.count(n) > 0; });
      field->setZoneName(s, unique.toStdString());
      // Without this entry a later duplicate could get the same new name: in "A", "A", "A",
      // "Zone0:1" slot 1 becomes "Zone0:2", and slot 2 has to go on to "Zone0:3".
      all.insert(unique.toStdString());
      seen.insert(unique.toStdString());
      renamed << QStringLiteral("%1, zone %2: \"%3\" is now \"%4\"")
                     .arg(fieldLabel(f, field->name))
                     .arg(s)
                     .arg(QString::fromStdString(name), unique);
    }
  }
  return renamed;
}

bool nameFits(QString const& name, QString& error) {
  // The field's limit of characters cuts a pasted or typed letter of four bytes in half (UTF-16 holds it in two
  // units), which would be saved as "?".
  if (!name.isValidUtf16()) {
    error = QStringLiteral("The name holds half a character: the field takes %1 characters at most, and the last "
                           "one typed or pasted did not fit whole.")
                .arg(kNameBytes);
    return false;
  }
  // Length counts in bytes, not characters: eleven "ü" make 22 bytes and are refused, though they
  // are only 11 characters.
  const std::string bytes = name.toUtf8().toStdString();
  if (bytes.empty() || solvane::filter::detection::ZoneDetector::validateZoneNameLength(bytes)) return true;
  // One arg() for all: a name holding "%2" stays as typed.
  error = QStringLiteral("\"%1\" takes %2 bytes of UTF-8: a name takes at most %3 (\u00e4, \u00f6, \u00fc, \u00df "
                         "and other letters beyond ASCII take 2 or more).")
              .arg(name, QString::number(bytes.size()), QString::number(kNameBytes));
  return false;
}

void limitName(EditableButton* name, int maxLength) {
  if (!name) return;
  name->setMaxLength(maxLength);
  QObject::connect(name, &EditableButton::editingStarted, name, [name] {
    QLineEdit* field = name->editor();
    // editingStarted comes with each edit; an editor that already has its counter must not get a
    // second one.
    if (!field || field->findChild<QLabel*>(QStringLiteral("name_length"))) return;
    field->setToolTip(QStringLiteral("At most %1 bytes of UTF-8 (\u00e4, \u00f6, \u00fc or \u00df take 2 each)")
                          .arg(kNameBytes));
    auto* count = new QLabel(field);
    count->setObjectName(QStringLiteral("name_length"));
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // At the right end of the field, whatever its size; the text stops before it.
    auto* inside = new QHBoxLayout(field);
    inside->setContentsMargins(0, 0, 4, 0);
    inside->addStretch(1);
    inside->addWidget(count);
    // Reserves the width of "20/20" plus 6 pixels, which covers the layout's right margin of 4.
    field->setTextMargins(0, 0, count->fontMetrics().horizontalAdvance(QStringLiteral("%1/%1").arg(kNameBytes)) + 6, 0);
    auto show = [count](QString const& text) {
      const int bytes = text.toUtf8().size();
      count->setText(QStringLiteral("%1/%2").arg(bytes).arg(kNameBytes));
      count->setProperty("full", bytes >= kNameBytes);
      // A style sheet rule that selects on "full" is evaluated again only when the label is
      // repolished.
      count->style()->unpolish(count);
      count->style()->polish(count);
    };
    QObject::connect(field, &QLineEdit::textChanged, count, show);
    // textChanged reports later changes only, so the name the edit starts with is counted here.
    show(field->text());
    // A child made after its parent was shown stays hidden until it is shown itself.
    count->show();
  });
}

void retire(QWidget* row, QObject* owner) {
  // Cuts only the connections from the row to `owner`; those within the row stay.
  row->disconnect(owner);
  row->hide();
  // A box over the list may be one the row opened (a refusal, a question), its code waiting to go on: the row is
  // deleted once no box is open (a deferred deletion runs inside a box's loop).
  if (modal_loop::open())
    modal_loop::whenNoneOpen(row, [row] { row->deleteLater(); });
  else
    row->deleteLater();
}

void clear(QLayout* layout, std::vector<AddZoneWidget*>& addRows, std::vector<ViewEvaluationZoneWidget*>& zoneRows,
           QObject* owner) {
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  // Deleting a layout item does not delete its widget, so the rows still have to be retired. The
  // vectors keep their length.
  for (auto& row : addRows) {
    if (row) retire(row, owner);
    row = nullptr;
  }
  for (auto& row : zoneRows) {
    if (row) retire(row, owner);
    row = nullptr;
  }
}

std::function<bool(QString const&, QString&)> uniqueInField(
    std::shared_ptr<solvane::filter::detection::EvaluationField> const& field) {
  // The lambda's copy of the pointer keeps the field alive as long as the check exists. Names are
  // read anew at each call, so earlier renames count; a null field refuses nothing.
  return [field](QString const& name, QString& error) {
    const std::string wanted = name.toUtf8().toStdString();
    for (std::size_t s = 0; field && s < field->size(); ++s) {
      const auto zone = field->getZone(s);
      if (zone && zone->getName() == wanted) {
        error = QStringLiteral("Name already exists.");
        return false;
      }
    }
    return true;
  };
}

}  // namespace zone_list_rows
