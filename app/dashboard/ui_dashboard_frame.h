/*
 * Builds the whole dashboard page inside a QFrame supplied by the caller and keeps pointers to the
 * widgets that other code has to reach. setupUi creates the tree from top to bottom, fills the
 * combo boxes with blank items and ends by calling retranslateUi, which writes the visible texts.
 * The two steps meet through item indexes, so the number and order of items must agree between the
 * fill loops and the text tables. Qt parenting owns what is built, so the pointers are valid only
 * while the frame lives. No signals are connected here.
 */
#pragma once
// Widget tree of the sensor dashboard; code and style sheets reach the widgets by object name.
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

// Call setupUi once for a frame and before anything else: the pointers have no value until then,
// and Qt refuses a second layout on a widget that already has one.
class Ui_DashboardFrame {
 public:
  QVBoxLayout* verticalLayout;
  QFrame* right_top_pane;
  QHBoxLayout* horizontalLayout_21;
  // Number and title of a counter are separate labels, so a live count can change without touching
  // translated text. counter() sets these eight pointers through reference parameters.
  QLabel* sensors_selected_label;
  QLabel* sensors_selected_title_label;
  QLabel* sensors_active_label;
  QLabel* sensors_active_title_label;
  QLabel* sensors_tagged_label;
  QLabel* sensors_tagged_title_label;
  QLabel* sensors_malfunction_label;
  QLabel* sensors_malfunction_title_label;
  QFrame* filler_frame_3;
  QHBoxLayout* globalSettingsLayout;
  QFrame* frame;
  QComboBox* search_combo_box;
  QLineEdit* search_text;
  QToolButton* clear_search_tool_button;
  QToolButton* search_tool_button;
  QComboBox* sort_combo_box;
  QComboBox* sensor_filter_combo_box;
  QLabel* ipv6_mode_label;
  QToolButton* ipv6_mode_switch;
  QLabel* dns_only_label;
  QToolButton* dns_only_switch;
  QWidget* search_network_widget;
  QHBoxLayout* network_search_layout;
  QPushButton* disconnect_all_button;
  QWidget* sensor_control_widget;
  QLabel* no_sensor_match_label;
  QFrame* sensor_status_frame;
  QScrollArea* sensors_scroll_area;
  QWidget* sensors_widget;
  QGridLayout* sensors_found_layout;
  QFrame* add_sensor_status_frame;
  QPushButton* add_new_push_button;
  QFrame* add_new_sensor_form_frame;
  QComboBox* sensor_type_combo;
  QPushButton* close_add_push_button;
  QLineEdit* ip_address_line_edit;
  QLineEdit* lineEdit_2;
  QFrame* no_sensors_found_frame;
  QLabel* no_sensors_found_title_label;
  QLabel* no_sensors_found_line1_label;
  QLabel* no_sensors_found_line2_label;
  QPushButton* no_sensors_found_add_new_sensor;

  // The text at index i belongs to the combo box item whose data is i. The sizes 22 and 5 are
  // repeated in the fill loops, in retranslateUi and in the definitions below the class, so they
  // have to change together.
  static const char* const FILTER_TEXTS[22];
  static const char* const SORT_TEXTS[5];

  // Each widget is made as a child of its container and then added to that container's layout: the
  // parent decides who deletes it, the layout decides where it sits. Nothing is hidden here, so
  // the message row, the add tile, the form and the empty-list panel all start out visible, and
  // the calling code has to pick which of them to show.
  void setupUi(QFrame* f) {
    f->setObjectName("DashboardFrame");
    f->resize(1100, 608);
    f->setFrameShape(QFrame::NoFrame);
    verticalLayout = new QVBoxLayout(f);
    verticalLayout->setObjectName("verticalLayout");

    right_top_pane = make<QFrame>(f, "right_top_pane");
    right_top_pane->setMinimumHeight(60);
    right_top_pane->setMaximumHeight(110);
    // Has to exist before the first counter() call, because counter() appends its block to this
    // layout through the member.
    horizontalLayout_21 = new QHBoxLayout(right_top_pane);
    horizontalLayout_21->setObjectName("horizontalLayout_21");
    horizontalLayout_21->setContentsMargins(0, 0, 0, 0);
    counter(right_top_pane, "selected_widget", "sensors_selected", sensors_selected_label,
            sensors_selected_title_label);
    counter(right_top_pane, "active_widget", "sensors_active", sensors_active_label, sensors_active_title_label);
    counter(right_top_pane, "tagged_widget", "sensors_tagged", sensors_tagged_label, sensors_tagged_title_label);
    // Container name and label stem are independent. This block is selected_widget_6, while its
    // labels are sensors_malfunction_label and sensors_malfunction_title_label, so lookups and
    // style rules need exactly these names.
    counter(right_top_pane, "selected_widget_6", "sensors_malfunction", sensors_malfunction_label,
            sensors_malfunction_title_label);
    filler_frame_3 = make<QFrame>(right_top_pane, "filler_frame_3");
    globalSettingsLayout = new QHBoxLayout(filler_frame_3);
    globalSettingsLayout->setObjectName("globalSettingsLayout");
    // The expanding spacer is the first item, so widgets added to this layout later end up to its
    // right in a left-to-right interface. It also absorbs the width that the counters, capped at
    // 145 each, leave free.
    globalSettingsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_21->addWidget(filler_frame_3);
    verticalLayout->addWidget(right_top_pane);

    frame = make<QFrame>(f, "frame");
    frame->setFixedHeight(43);
    auto* bar = new QHBoxLayout(frame);
    bar->setObjectName("horizontalLayout");
    bar->setSpacing(22);
    // A top margin of 13 and a bottom margin of 0 leave 43 - 13 = 30 pixels for the controls,
    // exactly the fixed height of search_combo_box and search_network_widget. If one of these
    // numbers changes, the others have to follow or the controls no longer fit.
    bar->setContentsMargins(20, 13, 20, 0);
    search_combo_box = make<QComboBox>(frame, "search_combo_box");
    search_combo_box->setFixedSize(95, 30);
    search_text = make<QLineEdit>(frame, "search_text");
    search_text->setMinimumWidth(100);
    search_text->setMaximumWidth(159);
    clear_search_tool_button = make<QToolButton>(frame, "clear_search_tool_button");
    clear_search_tool_button->setIcon(QIcon(":/images/ClearIcon.svg"));
    search_tool_button = make<QToolButton>(frame, "search_tool_button");
    search_tool_button->setIcon(QIcon(":/images/MagnifyingGlass_Icon.svg"));
    sort_combo_box = make<QComboBox>(frame, "sort_combo_box");
    sort_combo_box->setCursor(Qt::PointingHandCursor);
    sensor_filter_combo_box = make<QComboBox>(frame, "sensor_filter_combo_box");
    sensor_filter_combo_box->setCursor(Qt::PointingHandCursor);
    ipv6_mode_label = make<QLabel>(frame, "ipv6_mode_label");
    ipv6_mode_switch = make<QToolButton>(frame, "ipv6_mode_switch");
    // A checkable button keeps its on or off state between clicks, so the state can be read from
    // the widget itself. dns_only_switch works the same way.
    ipv6_mode_switch->setCheckable(true);
    dns_only_label = make<QLabel>(frame, "dns_only_label");
    dns_only_switch = make<QToolButton>(frame, "dns_only_switch");
    dns_only_switch->setCheckable(true);
    search_network_widget = make<QWidget>(frame, "search_network_widget");
    search_network_widget->setFixedSize(24, 30);
    network_search_layout = new QHBoxLayout(search_network_widget);
    network_search_layout->setObjectName("network_search_layout");
    // setupUi puts nothing into this layout. The margins take 3 + 3 of the 30 pixels in height,
    // which leaves a square of 24 by 24 for whatever is added.
    network_search_layout->setContentsMargins(0, 3, 0, 3);
    disconnect_all_button = make<QPushButton>(frame, "disconnect_all_button");
    disconnect_all_button->setMinimumSize(126, 28);
    // List order is the order on screen. The element type is spelled out because the pointers have
    // different widget classes, and a bare braced list could not deduce a common type from them.
    for (QWidget* w : std::initializer_list<QWidget*>{search_combo_box, search_text, clear_search_tool_button,
                                                      search_tool_button, sort_combo_box, sensor_filter_combo_box,
                                                      ipv6_mode_label, ipv6_mode_switch, dns_only_label,
                                                      dns_only_switch, search_network_widget,
                                                      disconnect_all_button})
      bar->addWidget(w);
    verticalLayout->addWidget(frame);

    // The message has a container of its own, so hiding that one widget also gives its row back to
    // the page layout.
    sensor_control_widget = make<QWidget>(f, "sensor_control_widget");
    auto* control = new QHBoxLayout(sensor_control_widget);
    no_sensor_match_label = make<QLabel>(sensor_control_widget, "no_sensor_match_label");
    control->addWidget(no_sensor_match_label);
    verticalLayout->addWidget(sensor_control_widget);

    sensor_status_frame = make<QFrame>(f, "sensor_status_frame");
    sensor_status_frame->setMinimumSize(300, 200);
    auto* statusLayout = new QHBoxLayout(sensor_status_frame);
    statusLayout->setContentsMargins(20, 30, 10, 10);
    sensors_scroll_area = make<QScrollArea>(sensor_status_frame, "sensors_scroll_area");
    // Lets the scroll area stretch the inner widget to the viewport. Without it the inner widget
    // would stay at its own size and the grid would not follow the window.
    sensors_scroll_area->setWidgetResizable(true);
    sensors_scroll_area->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget() below hands it to the scroll area, which owns it
    // from then on.
    sensors_widget = new QWidget();
    sensors_widget->setObjectName("sensors_widget");
    sensors_found_layout = new QGridLayout(sensors_widget);
    sensors_found_layout->setObjectName("sensors_found_layout");
    sensors_found_layout->setSpacing(15);

    add_sensor_status_frame = make<QFrame>(sensors_widget, "add_sensor_status_frame");
    // The limits of 290 and 372 are the same as those of the sensor tile in Ui_SensorStatusFrame,
    // so both can stand side by side at equal width. Change them in both places.
    add_sensor_status_frame->setMinimumWidth(290);
    add_sensor_status_frame->setMaximumWidth(372);
    add_sensor_status_frame->setFixedHeight(130);
    add_sensor_status_frame->setFrameShape(QFrame::Box);
    add_sensor_status_frame->setFrameShadow(QFrame::Raised);
    auto* addLayout = new QVBoxLayout(add_sensor_status_frame);
    addLayout->setSpacing(0);
    add_new_push_button = make<QPushButton>(add_sensor_status_frame, "add_new_push_button");
    add_new_push_button->setMaximumHeight(130);
    add_new_push_button->setCursor(Qt::PointingHandCursor);
    addLayout->addWidget(add_new_push_button);
    sensors_found_layout->addWidget(add_sensor_status_frame, 0, 0);

    add_new_sensor_form_frame = make<QFrame>(sensors_widget, "add_new_sensor_form_frame");
    add_new_sensor_form_frame->setMinimumWidth(290);
    add_new_sensor_form_frame->setMaximumWidth(372);
    // Ten pixels taller than the add tile. A grid row takes the height of its tallest visible
    // widget, so showing the form raises row 0 from 130 to 140.
    add_new_sensor_form_frame->setFixedHeight(140);
    add_new_sensor_form_frame->setFrameShape(QFrame::Box);
    auto* formLayout = new QHBoxLayout(add_new_sensor_form_frame);
    auto* group = make<QGroupBox>(add_new_sensor_form_frame, "add_new_sensor_group");
    auto* groupLayout = new QVBoxLayout(group);
    sensor_type_combo = make<QComboBox>(group, "sensor_type_combo");
    close_add_push_button = make<QPushButton>(group, "close_add_push_button");
    ip_address_line_edit = make<QLineEdit>(group, "ip_address_line_edit");
    lineEdit_2 = make<QLineEdit>(group, "lineEdit_2");
    // Stacked vertically, so the list order runs from top to bottom.
    for (QWidget* w : std::initializer_list<QWidget*>{sensor_type_combo, close_add_push_button, ip_address_line_edit,
                                                      lineEdit_2})
      groupLayout->addWidget(w);
    formLayout->addWidget(group);
    sensors_found_layout->addWidget(add_new_sensor_form_frame, 0, 1);

    no_sensors_found_frame = make<QFrame>(sensors_widget, "no_sensors_found_frame");
    no_sensors_found_frame->setMinimumHeight(150);
    no_sensors_found_frame->setMaximumWidth(800);
    auto* noLayout = new QVBoxLayout(no_sensors_found_frame);
    no_sensors_found_title_label = make<QLabel>(no_sensors_found_frame, "no_sensors_found_title_label");
    no_sensors_found_line1_label = make<QLabel>(no_sensors_found_frame, "no_sensors_found_line1_label");
    no_sensors_found_line2_label = make<QLabel>(no_sensors_found_frame, "no_sensors_found_line2_label");
    no_sensors_found_add_new_sensor = make<QPushButton>(no_sensors_found_frame, "no_sensors_found_add_new_sensor");
    no_sensors_found_add_new_sensor->setCursor(Qt::PointingHandCursor);
    for (QWidget* w : std::initializer_list<QWidget*>{no_sensors_found_title_label, no_sensors_found_line1_label,
                                                      no_sensors_found_line2_label, no_sensors_found_add_new_sensor})
      noLayout->addWidget(w);
    // Starts at row 1, column 0 and spans one row and two columns, so it lies below both the add
    // tile and the form. QGridLayout accepts several widgets in one cell and draws them over each
    // other, so code that adds tiles to this grid must avoid rows 0 and 1 or move these three
    // first.
    sensors_found_layout->addWidget(no_sensors_found_frame, 1, 0, 1, 2);
    // Comes after the layout has been installed on sensors_widget. QScrollArea requires that
    // order, since a layout added later would leave the inner widget invisible.
    sensors_scroll_area->setWidget(sensors_widget);
    statusLayout->addWidget(sensors_scroll_area);
    // Stretch 1 against 0 for the rows above sends spare height to the sensor area when the window
    // grows.
    verticalLayout->addWidget(sensor_status_frame, 1);

    // Items are created blank because setItemText() ignores an index that does not exist. An entry
    // added to a text table therefore stays unseen until the matching loop here is raised too.
    for (int i = 0; i < 3; ++i) search_combo_box->addItem(QString());
    for (int i = 0; i < 5; ++i) sort_combo_box->addItem(QString(), i);
    // Item data is the filter value, so the filter never depends on the (translated) text.
    for (int i = 0; i < 22; ++i) sensor_filter_combo_box->addItem(QString(), i);
    // Neither this box nor search_combo_box stores item data, so the index is the
    // language-independent way to tell choices apart: index 3 here is the legacy Fjord series, and
    // index 1 in the search box is IP.
    for (int i = 0; i < 4; ++i) sensor_type_combo->addItem(QString());
    // Must stay last, since it writes to the widgets and items made above.
    retranslateUi(f);
  }

  // Can be called again after a language change, because it rewrites texts and leaves the combo
  // box selections and the typed search text alone. The four counters do go back to 0, so the
  // current numbers have to be written again afterwards.
  void retranslateUi(QFrame* f) {
    // Translations are looked up by context and source text together. Renaming the context, or
    // editing an English text, loses the existing translation, and translate() then returns the
    // source text unchanged.
    auto tr = [](const char* text) { return QCoreApplication::translate("DashboardFrame", text); };
    f->setWindowTitle(tr("Frame"));
    for (QLabel* l : {sensors_selected_label, sensors_active_label, sensors_tagged_label, sensors_malfunction_label})
      l->setText("0");
    sensors_selected_title_label->setText(tr("Connected"));
    sensors_active_title_label->setText(tr("Online"));
    sensors_tagged_title_label->setText(tr("Labeled"));
    sensors_malfunction_title_label->setText(tr("Malfunction"));
    const char* searchTexts[] = {"Name", "IP", "MAC"};
    for (int i = 0; i < 3; ++i) search_combo_box->setItemText(i, tr(searchTexts[i]));
    search_text->setPlaceholderText(tr("Search"));
    clear_search_tool_button->setToolTip(tr("Clear search"));
    search_tool_button->setToolTip(tr("Search sensors"));
    for (int i = 0; i < 5; ++i) sort_combo_box->setItemText(i, tr(SORT_TEXTS[i]));
    // Only the displayed text changes. Item 5 keeps the data value 5 whatever "Malfunctioning"
    // reads in the current language.
    for (int i = 0; i < 22; ++i) sensor_filter_combo_box->setItemText(i, tr(FILTER_TEXTS[i]));
    ipv6_mode_label->setText(tr("IPv6 Address:"));
    dns_only_label->setText(tr("DNS Only"));
    disconnect_all_button->setText(tr("Disconnect all"));
    disconnect_all_button->setToolTip(tr("Disconnect All Sensors"));
    no_sensor_match_label->setText(tr("Sorry, no sensors matched your search. Please try again."));
    add_new_push_button->setText(tr("+ ADD NEW"));
    const char* types[] = {"Orbit Vista", "Orbit Cupola", "Orbit Reach", "Fjord-Series (legacy)"};
    for (int i = 0; i < 4; ++i) sensor_type_combo->setItemText(i, tr(types[i]));
    close_add_push_button->setText(QString());
    no_sensors_found_title_label->setText(tr("NO SENSORS FOUND"));
    no_sensors_found_line1_label->setText(
        tr("Please check sensor connections, ensure you are searching the correct network and try again."));
    no_sensors_found_line2_label->setText(QString());
    no_sensors_found_add_new_sensor->setText(tr("+ ADD NEW SENSOR MANUALLY"));
  }

 private:
  // Works for widget classes that can be constructed from a parent alone. The result is owned by
  // the parent but belongs to no layout yet, so the caller still has to add it to one.
  template <class W>
  static W* make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    return w;
  }
  // Builds one counter block and returns its two labels through number and title. Object names are
  // derived from the stem: "sensors_active" gives sensors_active_label, sensors_active_title_label
  // and sensors_active_indicator_frame_3. It is not static because the finished block goes into
  // horizontalLayout_21.
  void counter(QWidget* parent, const char* block, const QString& stem, QLabel*& number, QLabel*& title) {
    auto* w = make<QWidget>(parent, block);
    w->setMaximumWidth(145);
    auto* v = new QVBoxLayout(w);
    auto* row = new QWidget(w);
    auto* h = new QHBoxLayout(row);
    h->setSpacing(5);
    number = new QLabel(row);
    number->setObjectName(stem + "_label");
    // font() yields a copy, so the new size takes effect only once the copy is handed back with
    // setFont(). Starting from the current font keeps its family and style.
    QFont big = number->font();
    big.setPointSize(18);
    number->setFont(big);
    number->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    title = new QLabel(row);
    title->setObjectName(stem + "_title_label");
    h->addWidget(number);
    h->addWidget(title);
    // Takes the spare width on the right and so keeps the number and its title together on the
    // left.
    h->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    v->addWidget(row);
    auto* indicator = new QFrame(w);
    indicator->setObjectName(stem + "_indicator_frame_3");
    indicator->setFixedHeight(2);
    v->addWidget(indicator);
    horizontalLayout_21->addWidget(w);
  }
};

// The position is the filter value, so inserting a text in the middle shifts the values after it:
// "Pebble-1" is 6 now and would become 7. Code that compares filter values has to change with the
// order. The inline keyword lets several source files include this header without duplicate
// definitions.
inline const char* const Ui_DashboardFrame::FILTER_TEXTS[22] = {
    "All Sensors",   "Connected",  "Online",     "Offline",        "Labeled",    "Malfunctioning",
    "Pebble-1",      "Pebble-2",   "Pebble-8",   "Pebble",         "Fjord-Duo-PWR", "Fjord-Duo",
    "Fjord-Apex",    "Fjord",      "Crest Lite", "Crest Span PWR", "Crest Span", "Crest",
    "Orbit Max",     "Orbit",      "Orbit Vista", "Orbit Cupola"};
// Positions 0 to 4 are the item data of sort_combo_box, so "MAC" stands for 3. Reordering the
// texts changes what a stored or compared value means.
inline const char* const Ui_DashboardFrame::SORT_TEXTS[5] = {"Name A-Z", "Name Z-A", "IP", "MAC", "Model Number"};
