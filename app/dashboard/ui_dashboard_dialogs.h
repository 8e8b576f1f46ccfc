/*
 * Builds the widgets of two dialogs in code and leaves their behaviour to the user of the classes,
 * as no signal is connected here. In both, setupUi creates the widgets under the given dialog,
 * keeps plain pointers to them in public fields and finally calls retranslateUi for the texts. The
 * pointers hold nothing usable before setupUi has run. The dialog owns the widgets as their Qt
 * parent, so they must not be used once it is destroyed.
 */
#pragma once
// Widget trees of the credential dialog and the add-sensor dialog.
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

// Title, fields, error text and submit button share one vertical layout, while the close button
// and the button inside the password field are placed by hand.
class Ui_CredentialDialog {
 public:
  QToolButton* close_button;
  QWidget* verticalLayoutWidget;
  QVBoxLayout* verticalLayout;
  QLabel* credential_dialog_title;
  QLabel* user_name_label;
  QLineEdit* user_name;
  QLabel* password_label;
  QLineEdit* password;
  QToolButton* pwd_hide_button;
  QLabel* error_text;
  QPushButton* submit_button;

  // Meant to be called once for a dialog; a second call would add another set of widgets and
  // redirect the fields to it.
  void setupUi(QDialog* d) {
    d->setObjectName("CredentialDialog");
    // Modality takes effect when a window is shown, so it is set during construction.
    d->setWindowModality(Qt::ApplicationModal);
    d->setModal(true);
    d->resize(350, 300);
    close_button = new QToolButton(d);
    close_button->setObjectName("close_button");
    // 318 + 24 leaves 8 pixels to the right edge of the 350 wide dialog, the same gap as at the
    // top.
    close_button->setGeometry(318, 8, 24, 24);
    // Must exist before the first call of label, which uses it as the parent. It has a fixed
    // geometry and the dialog has no layout, so resizing the dialog does not stretch the column.
    verticalLayoutWidget = new QWidget(d);
    verticalLayoutWidget->setObjectName("verticalLayoutWidget");
    verticalLayoutWidget->setGeometry(50, 30, 251, 231);
    verticalLayout = new QVBoxLayout(verticalLayoutWidget);
    verticalLayout->setSpacing(8);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    credential_dialog_title = label("credential_dialog_title", 18, 12);
    verticalLayout->addWidget(credential_dialog_title);
    // The expanding spacers share the height left over, which keeps the groups apart; the layout
    // owns them.
    verticalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    user_name_label = label("user_name_label", 12, 8);
    verticalLayout->addWidget(user_name_label);
    user_name = new QLineEdit(verticalLayoutWidget);
    user_name->setObjectName("user_name");
    verticalLayout->addWidget(user_name);
    verticalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    password_label = label("password_label", 12, 8);
    verticalLayout->addWidget(password_label);
    password = new QLineEdit(verticalLayoutWidget);
    password->setObjectName("password");
    verticalLayout->addWidget(password);
    // A child of the password field rather than of the layout, so it lies inside the field and
    // moves with it. At 230 + 16 it ends 5 pixels before the right edge of the 251 wide column.
    pwd_hide_button = new QToolButton(password);
    pwd_hide_button->setObjectName("pwd_hide_button");
    pwd_hide_button->setCheckable(true);
    pwd_hide_button->setGeometry(230, 4, 16, 16);
    error_text = new QLabel(verticalLayoutWidget);
    error_text->setObjectName("error_text");
    verticalLayout->addWidget(error_text);
    verticalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    submit_button = new QPushButton(verticalLayoutWidget);
    submit_button->setObjectName("submit_button");
    verticalLayout->addWidget(submit_button);
    // Has to come last, because it writes to widgets created above.
    retranslateUi(d);
  }

  void retranslateUi(QDialog* d) {
    // Texts are looked up under this context name; without a translation the English source text
    // is returned.
    auto tr = [](const char* t) { return QCoreApplication::translate("CredentialDialog", t); };
    d->setWindowTitle(tr("Dialog"));
    credential_dialog_title->setText(tr("Enter Credentials"));
    user_name_label->setText(tr("User Name"));
    user_name->setPlaceholderText(tr("Enter User Name"));
    password_label->setText(tr("Password"));
    password->setPlaceholderText(tr("Enter Password"));
    error_text->setText(tr("Error"));
    submit_button->setText(tr("Submit"));
  }

 private:
  // Only creates the label; the caller still has to add it to the layout, which decides its place.
  QLabel* label(const char* name, int maxHeight, int points) {
    auto* l = new QLabel(verticalLayoutWidget);
    l->setObjectName(name);
    // Leaves 8 pixels beyond the height asked for: the title's 18 gives a limit of 26.
    l->setMaximumHeight(maxHeight + 8);
    // font returns a constant reference, so a copy is changed and then set back.
    QFont f = l->font();
    f.setPointSize(points);
    l->setFont(f);
    return l;
  }
};

// Uses fixed positions throughout, so a longer text or a resized dialog moves nothing. Each of the
// three inputs sits 25 pixels below its label, and the pairs follow every 70 pixels.
class Ui_AddNewSensorDialog {
 public:
  QLabel* title_label;
  QLabel* sensor_type_label;
  QLabel* sensor_ip_label;
  QLabel* multicast_ip_label;
  QComboBox* sensor_type_combo;
  QLineEdit* sensor_ip_line_edit;
  QLineEdit* multicast_ip_line_edit;
  QPushButton* add_new_sensor_button;
  QPushButton* close_button;
  QLabel* error_label;

  void setupUi(QDialog* d) {
    d->setObjectName("AddNewSensorDialog");
    d->resize(330, 360);
    title_label = make<QLabel>(d, "title_label", 40, 20, 211, 20);
    sensor_type_label = make<QLabel>(d, "sensor_type_label", 40, 60, 100, 20);
    sensor_ip_label = make<QLabel>(d, "sensor_ip_label", 40, 130, 100, 20);
    multicast_ip_label = make<QLabel>(d, "multicast_ip_label", 40, 200, 100, 20);
    sensor_type_combo = make<QComboBox>(d, "sensor_type_combo", 40, 85, 250, 30);
    // Adds empty entries for retranslateUi to fill; the count must match the table of types there.
    for (int i = 0; i < 4; ++i) sensor_type_combo->addItem(QString());
    sensor_ip_line_edit = make<QLineEdit>(d, "sensor_ip_line_edit", 40, 155, 250, 30);
    multicast_ip_line_edit = make<QLineEdit>(d, "multicast_ip_line_edit", 40, 225, 250, 30);
    add_new_sensor_button = make<QPushButton>(d, "add_new_sensor_button", 40, 300, 250, 30);
    // 266 + 24 = 290 lines up with the right edge of the inputs, which is 40 + 250.
    close_button = make<QPushButton>(d, "close_button", 266, 20, 24, 24);
    close_button->setMaximumSize(24, 24);
    close_button->setCursor(Qt::PointingHandCursor);
    close_button->setIconSize(QSize(24, 24));
    // Ends at 260 + 32 = 292, just above the add button at 300.
    error_label = make<QLabel>(d, "error_label", 40, 260, 250, 32);
    QFont f = error_label->font();
    f.setPointSize(14);
    f.setWeight(75);
    error_label->setFont(f);
    error_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    retranslateUi(d);
  }

  void retranslateUi(QDialog* d) {
    auto tr = [](const char* t) { return QCoreApplication::translate("AddNewSensorDialog", t); };
    d->setWindowTitle(tr("Dialog"));
    title_label->setText(tr("Add New Sensor"));
    sensor_type_label->setText(tr("Sensor Type"));
    sensor_ip_label->setText(tr("Sensor IP"));
    multicast_ip_label->setText(tr("Multicast IP"));
    // The position in this table is the combo box index, so reordering it changes which type an
    // index means. setItemText ignores an index without an entry, so a further type needs both
    // loops raised.
    const char* types[] = {"Orbit Vista", "Orbit Cupola", "Orbit Reach", "Fjord-Series (legacy)"};
    for (int i = 0; i < 4; ++i) sensor_type_combo->setItemText(i, tr(types[i]));
    add_new_sensor_button->setText(tr("Add"));
    error_label->setText(tr("Error"));
  }

 private:
  // Creates any widget type that can be built from a parent alone; the parent owns the result.
  template <class W>
  static W* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
  }
};
