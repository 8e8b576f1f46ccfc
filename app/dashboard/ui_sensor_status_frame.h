/*
 * Lays out one sensor tile in a QFrame supplied by the caller: a header row with lock button, name
 * and icon, and below it a row with the sensor's texts on the left and model and action buttons on
 * the right. setupUi creates the widgets through two small helpers, nests them in layouts and
 * finishes with retranslateUi, which blanks most texts. Live values, signal handling and the
 * choice of visible widgets are left to the code holding the pointers. Those widgets belong to the
 * frame and are deleted with it.
 */
#pragma once
// Widget tree of a sensor tile; code and style sheets reach the widgets by object name.
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

// Needs one setupUi call per frame before a pointer is used. The object holds plain pointers and
// deletes nothing, so it must not be used after the frame is gone.
class Ui_SensorStatusFrame {
 public:
  QGridLayout* gridLayout;
  QWidget* widget;
  QHBoxLayout* horizontalLayout;
  QToolButton* lock_button;
  // Shares the header row with sensor_name_push_button. Each asks for 225 pixels, 450 together,
  // while the row is at most 342 wide, so only one of them fits at a time.
  QLineEdit* sensor_name_line_edit;
  QPushButton* sensor_name_push_button;
  QWidget* space_filler_widget;
  QWidget* sensor_icon_widget;
  QGridLayout* gridLayout_2;
  QLabel* sensor_status_notification_label;
  QLabel* sensor_icon_label;
  // Sits in the header, whereas close_push_button is in the lower row. The form of the dashboard
  // uses the same object name, so a style rule written for that name alone matches both.
  QPushButton* close_add_push_button;
  QWidget* widget_5;
  QHBoxLayout* horizontalLayout_2;
  QWidget* sensor_data_widget;
  QVBoxLayout* verticalLayout;
  QLabel* message_label;
  QLabel* sensor_mac_label;
  QLabel* sensor_ip_label;
  QWidget* detail_widget;
  QPushButton* show_details_push_button;
  QWidget* widget_4;
  QWidget* sensor_option_buttons_widget;
  QVBoxLayout* verticalLayout_2;
  QWidget* widget_7;
  QHBoxLayout* horizontalLayout_3;
  QLabel* model_label;
  QWidget* widget_8;
  QHBoxLayout* sensor_close_spin_layout;
  QWidget* space_filler_widget_2;
  QPushButton* connect_sensor_push_button;
  QPushButton* close_push_button;

  void setupUi(QFrame* f) {
    f->setObjectName("SensorStatusFrame");
    f->resize(372, 140);
    f->setMinimumSize(290, 130);
    // Together with the minimum this lets the tile vary between 290 and 372 in width but only
    // between 130 and 140 in height, so content added to a row has to fit into what is already
    // there.
    f->setMaximumSize(372, 140);
    f->setFrameShape(QFrame::NoFrame);
    f->setFrameShadow(QFrame::Raised);
    gridLayout = new QGridLayout(f);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setHorizontalSpacing(2);
    gridLayout->setVerticalSpacing(0);
    gridLayout->setContentsMargins(9, 0, 9, 0);

    widget = named<QWidget>(f, "widget");
    widget->setMinimumHeight(55);
    // The grid margins of 9 on each side leave 354 of the maximum 372, so this cap of 342 is the
    // tighter limit on the row.
    widget->setMaximumSize(342, 75);
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    // A value of -1 leaves that margin to the widget style. The top and bottom margins take 35 of
    // the maximum height of 75, which leaves 40, the minimum height given to sensor_icon_widget
    // below.
    horizontalLayout->setContentsMargins(-1, 15, 4, 20);
    lock_button = named<QToolButton>(widget, "lock_button");
    lock_button->setFixedSize(24, 24);
    lock_button->setIcon(QIcon(":/images/Unlock.svg"));
    lock_button->setIconSize(QSize(20, 21));
    horizontalLayout->addWidget(lock_button);
    // A fixed gap is needed between lock and name because the layout spacing is 0.
    horizontalLayout->addItem(new QSpacerItem(6, 10, QSizePolicy::Fixed, QSizePolicy::Minimum));
    sensor_name_line_edit = named<QLineEdit>(widget, "sensor_name_line_edit");
    sensor_name_line_edit->setFixedWidth(225);
    horizontalLayout->addWidget(sensor_name_line_edit);
    sensor_name_push_button = named<QPushButton>(widget, "sensor_name_push_button");
    sensor_name_push_button->setMinimumWidth(225);
    sensor_name_push_button->setCursor(Qt::PointingHandCursor);
    // Without keyboard focus, a click on the name does not pull the focus away from a field being
    // edited, and Tab skips the button. The other buttons with this policy behave alike.
    sensor_name_push_button->setFocusPolicy(Qt::NoFocus);
    horizontalLayout->addWidget(sensor_name_push_button);
    space_filler_widget = named<QWidget>(widget, "space_filler_widget");
    horizontalLayout->addWidget(space_filler_widget);
    sensor_icon_widget = named<QWidget>(widget, "sensor_icon_widget");
    sensor_icon_widget->setMinimumHeight(40);
    // The columns need 5 + 33 + at most 32 pixels, and the right margin adds 6, which makes 76.
    // That leaves 14 of the 90 for the two gaps between columns.
    sensor_icon_widget->setMaximumWidth(90);
    gridLayout_2 = new QGridLayout(sensor_icon_widget);
    gridLayout_2->setObjectName("gridLayout_2");
    gridLayout_2->setVerticalSpacing(6);
    gridLayout_2->setContentsMargins(0, 0, 6, 5);
    sensor_status_notification_label = named<QLabel>(sensor_icon_widget, "sensor_status_notification_label");
    sensor_status_notification_label->setFixedSize(5, 5);
    sensor_status_notification_label->setPixmap(QPixmap(":/images/white_dot.svg"));
    sensor_status_notification_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout_2->addWidget(sensor_status_notification_label, 0, 0);
    sensor_icon_label = named<QLabel>(sensor_icon_widget, "sensor_icon_label");
    sensor_icon_label->setFixedSize(33, 40);
    sensor_icon_label->setPixmap(QPixmap(":/images/fjord-copy-9@3x.png"));
    // Scales the picture to the fixed box of 33 by 40, so another model's image can be set without
    // matching its pixel size. The aspect ratio is not kept, so images need roughly these
    // proportions.
    sensor_icon_label->setScaledContents(true);
    sensor_icon_label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    gridLayout_2->addWidget(sensor_icon_label, 0, 1);
    close_add_push_button = named<QPushButton>(sensor_icon_widget, "close_add_push_button");
    close_add_push_button->setMaximumWidth(32);
    close_add_push_button->setCursor(Qt::PointingHandCursor);
    close_add_push_button->setIcon(QIcon(":/images/i-close.svg"));
    close_add_push_button->setIconSize(QSize(32, 32));
    gridLayout_2->addWidget(close_add_push_button, 0, 2);
    horizontalLayout->addWidget(sensor_icon_widget);
    // Grid row 0 stays empty. With a vertical spacing of 0 it takes no height, and the header and
    // data rows follow in rows 1 and 2.
    gridLayout->addWidget(widget, 1, 0);

    widget_5 = named<QWidget>(f, "widget_5");
    widget_5->setMaximumWidth(342);
    horizontalLayout_2 = new QHBoxLayout(widget_5);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(9, 0, 0, 0);
    sensor_data_widget = named<QWidget>(widget_5, "sensor_data_widget");
    sensor_data_widget->setMinimumHeight(60);
    verticalLayout = new QVBoxLayout(sensor_data_widget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, -1, 12);
    // The expanding spacer comes first and pushes the text lines towards the bottom of the tile. A
    // hidden label then leaves no hole, because the spacer takes over its height.
    verticalLayout->addItem(new QSpacerItem(10, 4, QSizePolicy::Minimum, QSizePolicy::Expanding));
    message_label = label(sensor_data_widget, "message_label");
    message_label->setIndent(0);
    verticalLayout->addWidget(message_label);
    sensor_mac_label = label(sensor_data_widget, "sensor_mac_label");
    QFont noKerning = sensor_mac_label->font();
    // Kerning moves certain character pairs closer together. Turning it off keeps the spacing in
    // an address even, whichever characters it contains.
    noKerning.setKerning(false);
    sensor_mac_label->setFont(noKerning);
    verticalLayout->addWidget(sensor_mac_label);
    sensor_ip_label = label(sensor_data_widget, "sensor_ip_label");
    sensor_ip_label->setMaximumHeight(40);
    sensor_ip_label->setIndent(0);
    verticalLayout->addWidget(sensor_ip_label);
    detail_widget = named<QWidget>(sensor_data_widget, "detail_widget");
    detail_widget->setMinimumHeight(4);
    auto* detailLayout = new QHBoxLayout(detail_widget);
    // The default margins of a style would make this strip much taller than the button, which is 4
    // to 6 pixels high.
    detailLayout->setContentsMargins(0, 0, 0, 0);
    show_details_push_button = named<QPushButton>(detail_widget, "show_details_push_button");
    show_details_push_button->setMinimumSize(16, 4);
    show_details_push_button->setMaximumSize(16, 6);
    show_details_push_button->setIcon(QIcon(":/images/icon-moreinfo-dark.svg"));
    show_details_push_button->setIconSize(QSize(16, 6));
    show_details_push_button->setCursor(Qt::PointingHandCursor);
    show_details_push_button->setFocusPolicy(Qt::NoFocus);
    detailLayout->addWidget(show_details_push_button);
    // Takes the rest of the width so that the small button stays at the left edge.
    detailLayout->addStretch();
    verticalLayout->addWidget(detail_widget);
    // With stretch 1 the text column gets the spare width, while the filler and the button column
    // keep to what they need.
    horizontalLayout_2->addWidget(sensor_data_widget, 1);
    widget_4 = named<QWidget>(widget_5, "widget_4");
    horizontalLayout_2->addWidget(widget_4);
    sensor_option_buttons_widget = named<QWidget>(widget_5, "sensor_option_buttons_widget");
    sensor_option_buttons_widget->setMinimumWidth(64);
    verticalLayout_2 = new QVBoxLayout(sensor_option_buttons_widget);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(12);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    widget_7 = named<QWidget>(sensor_option_buttons_widget, "widget_7");
    widget_7->setMinimumHeight(15);
    horizontalLayout_3 = new QHBoxLayout(widget_7);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setContentsMargins(0, 0, 16, 0);
    // Pushes the model text to the right, up to the margin of 16.
    horizontalLayout_3->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    model_label = named<QLabel>(widget_7, "model_label");
    model_label->setAlignment(Qt::AlignCenter);
    horizontalLayout_3->addWidget(model_label);
    verticalLayout_2->addWidget(widget_7);
    widget_8 = named<QWidget>(sensor_option_buttons_widget, "widget_8");
    widget_8->setMinimumHeight(40);
    sensor_close_spin_layout = new QHBoxLayout(widget_8);
    sensor_close_spin_layout->setObjectName("sensor_close_spin_layout");
    sensor_close_spin_layout->setSpacing(0);
    sensor_close_spin_layout->setContentsMargins(10, 6, 9, 17);
    // Keeps the buttons at the right edge. When one of them is hidden, the other moves up to that
    // edge instead of leaving a gap.
    sensor_close_spin_layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    space_filler_widget_2 = named<QWidget>(widget_8, "space_filler_widget_2");
    sensor_close_spin_layout->addWidget(space_filler_widget_2);
    connect_sensor_push_button = named<QPushButton>(widget_8, "connect_sensor_push_button");
    connect_sensor_push_button->setMinimumSize(27, 25);
    connect_sensor_push_button->setCursor(Qt::PointingHandCursor);
    connect_sensor_push_button->setFocusPolicy(Qt::NoFocus);
    // Reversing the direction of this one button puts its icon to the right of its text. It has no
    // visible effect while the text is empty.
    connect_sensor_push_button->setLayoutDirection(Qt::RightToLeft);
    connect_sensor_push_button->setIcon(QIcon(":/images/i-connect.svg"));
    connect_sensor_push_button->setIconSize(QSize(25, 14));
    sensor_close_spin_layout->addWidget(connect_sensor_push_button);
    close_push_button = named<QPushButton>(widget_8, "close_push_button");
    close_push_button->setFixedSize(25, 25);
    close_push_button->setCursor(Qt::PointingHandCursor);
    close_push_button->setFocusPolicy(Qt::NoFocus);
    close_push_button->setIcon(QIcon(":/images/x.png"));
    close_push_button->setIconSize(QSize(25, 25));
    sensor_close_spin_layout->addWidget(close_push_button);
    verticalLayout_2->addWidget(widget_8);
    horizontalLayout_2->addWidget(sensor_option_buttons_widget);
    gridLayout->addWidget(widget_5, 2, 0);
    retranslateUi(f);
  }

  // May be called again after a language change, but it blanks the message, MAC, IP and name
  // button texts, so the tile's current values have to be written again afterwards. The name field
  // is not touched, so text being edited survives.
  void retranslateUi(QFrame* f) {
    f->setWindowTitle(QCoreApplication::translate("SensorStatusFrame", "Frame"));
    model_label->setText(QCoreApplication::translate("SensorStatusFrame", "Fjord"));
    for (QLabel* l : {message_label, sensor_mac_label, sensor_ip_label, sensor_status_notification_label})
      l->setText(QString());
    // QAbstractButton is the common base of the push and tool buttons in this list, so it has to
    // be named explicitly. Clearing a button's text leaves its icon in place.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             sensor_name_push_button, close_add_push_button, show_details_push_button,
             connect_sensor_push_button, close_push_button, lock_button})
      b->setText(QString());
    show_details_push_button->setToolTip(QString());
  }

 private:
  // Gives the new widget an owner and an object name but no place in a layout; each caller adds it
  // itself.
  template <class W>
  static W* named(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    return w;
  }
  // Text labels share a minimum of 150 by 16, so an empty one still holds its line. Mouse tracking
  // delivers move events without a pressed button, which hover handling depends on.
  static QLabel* label(QWidget* parent, const char* name) {
    auto* l = named<QLabel>(parent, name);
    l->setMinimumSize(150, 16);
    l->setMouseTracking(true);
    return l;
  }
};
