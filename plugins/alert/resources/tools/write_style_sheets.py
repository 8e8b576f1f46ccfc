#!/usr/bin/env python3
"""Writes qss/alert_plugin.qss (dark) and qss/alert_day_light_mode_on.qss (day-light) from one template.
Run from anywhere: python3 tools/write_style_sheets.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import panel_style_rules  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "..", "..", "..", "app", "resources", "tools"))
from theme_kit import DARK as PROGRAM_DARK, DAY as PROGRAM_DAY, render_sheet, write_sheets  # noqa: E402

# The program's palettes with the panels' own rows and pictures.
DARK = dict(PROGRAM_DARK, panel=PROGRAM_DARK["deep"], row="#183646", row_sel="#0b2938", header=PROGRAM_DARK["tab"],
            icons=":/icons/", settings_image=":/images/globalsettings.png")
DAY = dict(PROGRAM_DAY, panel=PROGRAM_DAY["deep"], row=PROGRAM_DAY["bg"], row_sel="#a3bdbc", header=PROGRAM_DAY["tab"],
           accent="#0e7d71", on_accent="#ffffff", icons=":/icons/day_light_mode_on/",
           settings_image=":/images/day_light_mode_on/globalsettings.svg")

TEMPLATE = r"""
QWidget#alert_control_widget { background-color: {panel}; color: {text}; }
QFrame#toolbar_frame { background-color: {panel}; border: none; }
QPushButton#open_PB { border: none; border-radius: 0px; background: transparent; padding: 0px; min-height: 0px; min-width: 0px; image: url({icons}icon-open.svg); }
QPushButton#save_PB { border: none; border-radius: 0px; background: transparent; padding: 0px; min-height: 0px; min-width: 0px; image: url({icons}icon-save.svg); }
QPushButton#download_PB { border: none; border-radius: 0px; background: transparent; padding: 0px; min-height: 0px; min-width: 0px; image: url({icons}icon-download.svg); }
QPushButton#upload_PB { border: none; border-radius: 0px; background: transparent; padding: 0px; min-height: 0px; min-width: 0px; image: url({icons}icon-upload.svg); }
QPushButton#download_PB:disabled { image: url({icons}icon-download-off.svg); }
QPushButton#upload_PB:disabled { image: url({icons}icon-upload-off.svg); }
QFrame#line_1, QFrame#line_2, QFrame#line_3, QFrame#line_4 { background-color: {line}; border: none; max-height: 1px; }
QFrame[frameShape="4"] { background-color: {line}; border: none; }
QWidget#exclusion_widget, QWidget#evaluation_widget, QWidget#setting_widget { background-color: {panel}; }
QFrame#exclusion_header_frame, QFrame#evaluation_field_header_frame, QFrame#settings_header_frame { background-color: {panel}; }
QFrame#exclusion_header_frame[midLineWidth="1"], QFrame#evaluation_field_header_frame[midLineWidth="1"], QFrame#settings_header_frame[midLineWidth="1"] { background-color: {header}; }
{dark_only}
QPushButton#exclusion_header_button, QPushButton#evaluation_header_button, QPushButton#settings_header_button { border: none; background: transparent; color: {text}; font-size: 13px; text-align: left; padding: 0px; }
QPushButton#exclusion_header_button:hover, QPushButton#evaluation_header_button:hover, QPushButton#settings_header_button:hover { color: {accent}; }
QToolButton#hide_exclusion_zones { background-color: transparent; border: none; image: url({icons}icon-eye-on.svg); }
QToolButton#hide_exclusion_zones:hover { image: url({icons}icon-eye-on-hover.svg); }
QToolButton#hide_exclusion_zones:checked { image: url({icons}icon-eye-off.svg); }
QToolButton#hide_exclusion_zones:checked:hover { image: url({icons}icon-eye-off-hover.svg); }
QLabel#label_io { color: {muted}; }
QFrame#exclusion_frame, QFrame#evaluation_frame, QWidget#side_settings_widget, QFrame#alert_settings_frame { background-color: {panel}; border: none; }
QScrollArea#exclusion_scroll_area, QScrollArea#evaluation_scroll_area { background: transparent; border: none; }
QWidget#exclusion_scroll_area_contents, QWidget#evaluation_scroll_area_contents, QWidget#exclusion_scroll_area_widget, QWidget#evaluation_scroll_area_widget { background: transparent; }
QWidget#AlertSettingsWidget { background: transparent; }
QWidget#AlertSettingsWidget QLabel { color: {text}; }
QComboBox#output_CB { background-color: {field}; color: {text}; border: 1px solid {line}; }
QDoubleSpinBox#debounce_spin_box, QSpinBox#sensitivity_spin_box { background-color: {field}; color: {text}; border: 1px solid {line}; }
QCheckBox#use_software_api_checkbox { color: {text}; }
QWidget#add_zone_widget { background-color: {row}; }
QToolButton#add_zone { border: none; background: transparent; image: url({icons}icon-add-new.svg); padding: 5px; }
QToolButton#add_zone[Mode="N"], QToolButton#add_zone[Mode="S"] { image: url({icons}icon-add-new.svg); }
QToolButton#add_zone[Mode="P"] { image: url({icons}icon-addzone-polygon-hover.svg); }
QToolButton#add_zone[Mode="A"] { image: url({icons}icon-addzone-circle-section-hover.svg); }
QToolButton#add_zone[Mode="R"] { image: url({icons}icon-addzone-rect-hover.svg); }
QToolButton#add_zone::menu-indicator { image: none; }
QLabel#add_zone_label { color: {accent2}; }
QToolButton#action_poly_button { image: url({icons}icon-addzone-polygon.svg); background: transparent; padding: 4px; }
QToolButton#action_rect_button { image: url({icons}icon-addzone-rect.svg); background: transparent; padding: 4px; }
QToolButton#action_arc_button { image: url({icons}icon-addzone-circle-section.svg); background: transparent; padding: 4px; }
QComboBox#add_zone_comboBox, QComboBox#zone_pin_comboBox { min-width: 20px; max-width: 40px; border: none; background: transparent; color: {text}; }
QWidget#view_zone_widget { background-color: {row}; }
QWidget#view_zone_widget[selected="true"] { background-color: {row_sel}; }
QWidget#view_zone_widget[selected="false"] { background-color: {row}; }
QToolButton#zone_type { border: none; background: transparent; font-size: 1px; color: transparent; }
QToolButton#zone_type[text="P"] { image: url({icons}icon-zone-polygon.svg); }
QToolButton#zone_type[text="A"] { image: url({icons}icon-zone-arc.svg); }
QToolButton#zone_type[text="R"] { image: url({icons}icon-zone-rect.svg); }
QToolButton#delete_zone, QToolButton#brellin_delete_field { border: none; background: transparent; }
QLabel#zone_index { color: {muted}; }
QWidget#BrellinEvaluationFieldWidget { background-color: {panel}; }
QFrame#brellin_eval_field_header { background-color: {row}; border: none; }
QToolButton#brellin_field_action { border: none; background: transparent; font-size: 1px; }
QComboBox#brellin_comboBox { border: none; background: transparent; color: {text}; }
QWidget#brellin_zones_list { background-color: {panel}; }
QFrame#alert_toolbar_frame { background-color: {bg}; border: none; }
QFrame#setting_frame { background-color: {bg}; border: none; }
QComboBox#mode_select_combo_box { background-color: {field}; color: {accent2}; border: 1px solid {line}; min-width: 110px; }
QToolButton#global_settings_alert { border: none; background: transparent; image: url({settings_image}); min-width: 24px; min-height: 24px; }
VisualizerControlFrame#sensor_bar { background-color: {bg}; border: none; }
VisualizerControlFrame QPushButton:checked { background-color: {accent2}; color: {on_accent}; font-weight: bold; }
"""

DARK_ONLY = """QFrame#exclusion_header_frame[midLineWidth="0"], QFrame#evaluation_field_header_frame[midLineWidth="0"], QFrame#settings_header_frame[midLineWidth="0"] { background-color: {panel}; }"""


def render(palette, day):
    text = (TEMPLATE + panel_style_rules.TEMPLATE).replace("{dark_only}", "" if day else DARK_ONLY)
    return render_sheet(text, dict(palette, **panel_style_rules.palette(day)), day)


def main():
    write_sheets(os.path.join(ROOT, "qss"),
                 (("alert_plugin.qss", DARK, False), ("alert_day_light_mode_on.qss", DAY, True)), render)


if __name__ == "__main__":
    main()
