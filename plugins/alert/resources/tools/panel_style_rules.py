"""Rules of the alert panels (zone toolbar and its frame, settings panel, zone and field rows) that
write_style_sheets.py appends to both sheets, and the pictures they use in each theme."""

DARK = dict(up_arrow=":/icons/up-arrow.png", down_arrow=":/icons/down-arrow.png",
            mode_arrow=":/images/arrow-down-mode-change.svg", combo_arrow=":/images/arrow-down.svg",
            hover_row="#1f4152", name_full="#f5a623", box_off="#4a6878", box_off_bg="transparent")
DAY = dict(up_arrow=":/icons/day_light_mode_on/up-arrow.svg", down_arrow=":/icons/day_light_mode_on/down-arrow.svg",
           mode_arrow=":/images/day_light_mode_on/arrow-down-mode-change.svg",
           combo_arrow=":/images/day_light_mode_on/arrow-down.svg", hover_row="#bcd6d5",
           name_full="#b35c00", box_off="#3f5757", box_off_bg="#98abab")


def palette(day):
    return DAY if day else DARK


_VALUE_BOXES = ["sector_radius", "sector_start_angle", "sector_end_angle", "width", "height", "rotate", "pos_x",
                "pos_y", "min_z", "max_z"]
_READ_ONLY_BOXES = ["min_range", "max_range", "start_angle", "end_angle"]
_TOOLBAR_LABELS = ["label_min_range", "label_max_range", "label_start_angle", "label_end_angle",
                   "label_sector_radius", "label_sector_start_angle", "label_sector_end_angle", "label_width",
                   "label_height", "label_rotate", "label_pos_x", "label_pos_y", "label_min_z", "label_max_z"]
_SETTINGS_BOXES = [("QDoubleSpinBox", "debounce_spin_box"), ("QSpinBox", "sensitivity_spin_box")]


def _join(fmt, names):
    return ", ".join(fmt.format(n) for n in names)


TEMPLATE = (r"""
AlertToolbarWidget { background-color: {bg}; }
QWidget#alert_toolbar_widget { background-color: {bg}; color: {text}; }
QComboBox#mode_select_combo_box { padding-left: 10px; min-height: 28px; max-height: 34px; font-size: 13px; }
QComboBox#mode_select_combo_box::drop-down { border: none; width: 24px; }
QComboBox#mode_select_combo_box::down-arrow { image: url({mode_arrow}); width: 12px; height: 12px; }
QComboBox#mode_select_combo_box QAbstractItemView { background-color: {field}; color: {text}; selection-background-color: {row_sel}; border: 1px solid {line}; }
QPushButton#pushbutton_fov { border: none; background: transparent; padding: 0px; min-width: 0px; min-height: 0px; image: url({icons}icon-sensor-coverage-OFF.svg); }
QPushButton#pushbutton_fov:hover, QPushButton#pushbutton_fov:checked { image: url({icons}icon-sensor-coverage-ON.svg); }
QWidget#config_default_info, QWidget#config_sector_info, QWidget#config_rect_info, QWidget#config_z_info, QWidget#monitor_info { background: transparent; }
""" + _join("QLabel#{}", _TOOLBAR_LABELS) + r""" { color: {muted}; }
QLabel#evaluation_zone, QLabel#evaluation_zone_2, QLabel#evaluation_field { color: {accent2}; font-weight: bold; }
""" + _join("QDoubleSpinBox#{}", _READ_ONLY_BOXES) + r""" { background: transparent; color: {text}; border: none; }
""" + _join("QDoubleSpinBox#{}", _VALUE_BOXES) + r""" { background-color: {field}; color: {text}; border: 1px solid {line}; padding-right: 16px; min-width: 64px; }
""" + _join("QDoubleSpinBox#{}::up-button", _VALUE_BOXES) + r""" { subcontrol-origin: border; subcontrol-position: top right; width: 16px; border: none; }
""" + _join("QDoubleSpinBox#{}::down-button", _VALUE_BOXES) + r""" { subcontrol-origin: border; subcontrol-position: bottom right; width: 16px; border: none; }
""" + _join("QDoubleSpinBox#{}::up-arrow", _VALUE_BOXES) + r""" { image: url({up_arrow}); width: 8px; height: 8px; }
""" + _join("QDoubleSpinBox#{}::down-arrow", _VALUE_BOXES) + r""" { image: url({down_arrow}); width: 8px; height: 8px; }
ViewControlButtonFrame { background: transparent; border: none; }
QFrame#view_control_frame { background: transparent; border: none; }
QFrame#line { color: {line}; }
QToolButton#top_view_button_ { border: none; background: transparent; image: url({icons}i-zoom-to-fit.svg); }
QToolButton#top_view_button_:hover { image: url({icons}i-zoom-to-fit-hover.svg); }
QPushButton#scroll_left_button, QPushButton#scroll_right_button { border: none; background: transparent; }
QLabel#output_label, QLabel#debounce_label, QLabel#sensitivity_label, QLabel#label, QLabel#label_2 { color: {text}; }
QComboBox#output_CB::drop-down { border: none; width: 20px; }
QComboBox#output_CB::down-arrow { image: url({down_arrow}); width: 10px; height: 10px; }
QComboBox#output_CB QAbstractItemView { background-color: {field}; color: {text}; selection-background-color: {row_sel}; }
""" + ", ".join(f"{k}#{n}" for k, n in _SETTINGS_BOXES) + r""" { padding-right: 16px; }
""" + ", ".join(f"{k}#{n}::up-button" for k, n in _SETTINGS_BOXES) + r""" { subcontrol-origin: border; subcontrol-position: top right; width: 16px; border: none; }
""" + ", ".join(f"{k}#{n}::down-button" for k, n in _SETTINGS_BOXES) + r""" { subcontrol-origin: border; subcontrol-position: bottom right; width: 16px; border: none; }
""" + ", ".join(f"{k}#{n}::up-arrow" for k, n in _SETTINGS_BOXES) + r""" { image: url({up_arrow}); width: 8px; height: 8px; }
""" + ", ".join(f"{k}#{n}::down-arrow" for k, n in _SETTINGS_BOXES) + r""" { image: url({down_arrow}); width: 8px; height: 8px; }
QToolButton#zone_type { padding: 5px; }
QFrame#frame { background-color: {row}; border: none; }
QFrame#view_zone_frame { background: transparent; border: none; }
QWidget#zone_name QPushButton, QWidget#field_name QPushButton, QWidget#brellin_field_name QPushButton { border: none; background: transparent; color: {text}; text-align: left; padding-left: 6px; }
QWidget#zone_name QLineEdit, QWidget#field_name QLineEdit, QWidget#brellin_field_name QLineEdit { background-color: {field}; color: {text}; border: 1px solid {accent}; }
QToolButton#delete_zone, QToolButton#delete_field { border: none; background: transparent; padding: 4px; image: url({icons}icon-delete.svg); }
QToolButton#delete_zone:hover, QToolButton#delete_field:hover { image: url({icons}icon-delete-hover.svg); }
QComboBox#add_zone_comboBox, QComboBox#zone_pin_comboBox { max-width: 20px; padding: 0px; }
QComboBox#add_zone_comboBox::drop-down, QComboBox#zone_pin_comboBox::drop-down { border: none; width: 0px; }
QComboBox#add_zone_comboBox::down-arrow, QComboBox#zone_pin_comboBox::down-arrow { image: none; width: 0px; }
QComboBox#add_zone_comboBox:disabled, QComboBox#zone_pin_comboBox:disabled, QComboBox#brellin_comboBox:disabled { color: {muted}; }
QToolButton#add_zone:hover { background-color: {hover_row}; }
QWidget#evaluation_field_widget { background-color: {panel}; }
QWidget#evaluation_field_widget[selected="true"] QFrame#eval_field_header { background-color: {row_sel}; }
QWidget#evaluation_field_widget[selected="false"] QFrame#eval_field_header { background-color: {row}; }
QFrame#eval_field_header { background-color: {row}; border: none; }
QToolButton#field_action, QToolButton#brellin_field_action { border: none; background: transparent; font-size: 1px; color: transparent; padding: 4px; }
QToolButton#field_action[text="A"], QToolButton#brellin_field_action[text="A"] { image: url({icons}icon-add-new.svg); }
QToolButton#field_action[text="E"], QToolButton#brellin_field_action[text="E"] { image: url({icons}icon-list-expanded.svg); }
QToolButton#field_action[text="E"]:hover, QToolButton#brellin_field_action[text="E"]:hover { image: url({icons}icon-list-expanded-hover.svg); }
QToolButton#field_action[text="C"], QToolButton#brellin_field_action[text="C"] { image: url({icons}icon-list-collapsed.svg); }
QToolButton#field_action[text="C"]:hover, QToolButton#brellin_field_action[text="C"]:hover { image: url({icons}icon-list-collapsed-hover.svg); }
QToolButton#field_action[text="CC"], QToolButton#brellin_field_action[text="CC"] { image: url({icons}icon-list-collapsed-selected.svg); }
QToolButton#field_action[text="CC"]:hover, QToolButton#brellin_field_action[text="CC"]:hover { image: url({icons}icon-list-collapsed-selected-hover.svg); }
QLabel#field_index { color: {muted}; }
QFrame#zones_list { background-color: {panel}; border: none; }
QComboBox#brellin_comboBox::drop-down { border: none; width: 12px; }
QComboBox#brellin_comboBox::down-arrow { image: url({down_arrow}); width: 8px; height: 8px; }
QLabel#sensor_bar_label { color: {muted}; }
QLabel#name_length { color: {muted}; font-size: 10px; }
QLabel#name_length[full="true"] { color: {name_full}; }
QMessageBox QPushButton:disabled { color: {box_off}; border: 1px solid {box_off}; background-color: {box_off_bg}; }
""")
