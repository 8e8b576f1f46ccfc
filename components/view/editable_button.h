#pragma once
// A push button renamed in place: a double click swaps it for a line edit; Return or leaving the field
// ends the edit, Escape cancels it. A text checker accepts or refuses the new text: a refusal that leaves
// the edit open is reported (editingRefused), and after the third refusal the edit is abandoned. Each edit
// ends in at most one outcome signal. A modal box that takes the focus from the field (the one telling a
// refusal, say) ends the edit only with a text the checker takes: a refused one is no try there.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class LineEditExtendedSignals;

namespace Ui {
class EditableButton;
}

extern const int MAX_MISEDIT_COUNT;

class EditableButton : public QWidget {
  Q_OBJECT

 public:
  static const int MAX_LENGTH_DEFAULT;
  using TextChecker = std::function<bool(const QString& text, QString& error)>;

  // Forms build it from the parent alone; the text then starts empty.
  explicit EditableButton(QWidget* parent, const QString& text = QString());
  ~EditableButton() override;

  void setText(QString text);
  void setMaxLength(int length) { maxLength = length; }
  void setTextChecker(const TextChecker& checker) { textChecker = checker; }
  bool isChecked() const;
  // Leaves edit mode without evaluating the text.
  void exitEditing();

  QString text() const;
  bool isEditing() const { return lineEdit != nullptr; }
  LineEditExtendedSignals* editor() const { return lineEdit; }

 public slots:
  void changeLayoutToEdit();
  void editingFinished();

 signals:
  void finishedEditing(const QString& text);
  void editingStarted(const QString& text);
  void editingFailed(const QString& previous, const QString& refused, const QString& error);
  // A refusal before the third: the edit goes on, the refused text selected.
  void editingRefused(const QString& refused, const QString& error);
  void clicked(bool checked);
  void finishEditing();

 private:
  void leaveEditMode();

  TextChecker textChecker;
  Ui::EditableButton* ui;
  QString lastText;
  QString pendingText;
  LineEditExtendedSignals* lineEdit = nullptr;
  int maxLength;
  std::uint16_t misEditCount = 0;
};
