#!/usr/bin/env python3
"""Writes the calibration page's style sheets, qss/multi_lidar_calibrator.qss (dark) and
qss/calibration_day_light_mode_on.qss (day-light), from one template in the program's palette.
Run from anywhere: python3 tools/write_style_sheets.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REPO = os.path.normpath(os.path.join(ROOT, "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "app", "resources", "tools"))
from theme_kit import DARK, DAY, render_sheet, write_sheets  # noqa: E402

TEMPLATE = r"""
#multi_lidar_calibrator_frame { background-color: {bg}; }
QFrame#vrec_frame { background-color: {bg}; border-bottom: 1px solid {line}; }
QToolButton#global_settings_calibration { image: url({img:cal-settings.svg}); min-width: 28px; min-height: 28px; }
QToolButton#global_settings_calibration:hover { image: url({img:cal-settings-active.svg}); }

CalibrationWidget { background-color: {bg}; }
QFrame#instrctions_bar { background-color: {deep}; border-bottom: 1px solid {line}; }
QLabel#instructions_label { color: {text}; font-size: 14px; }
QFrame#calibration_frame { background-color: {panel}; border-left: 1px solid {line}; }
QLabel#file_name { color: {muted}; font-size: 12px; }
QLabel#file_name[edit_world_transform="true"] { color: {yellow}; font-weight: bold; }
QPushButton#start_button { min-height: 28px; }
QFrame#calibration_header { background-color: {deep}; }
QPushButton#floor_alignment_field, QPushButton#calibration_field { border: none; border-radius: 0px; color: {muted}; background-color: {deep}; padding: 10px 6px; border-bottom: 2px solid {deep}; }
QPushButton#floor_alignment_field:checked, QPushButton#calibration_field:checked { color: {accent2}; border-bottom: 2px solid {accent2}; background-color: {tab}; }
QPushButton#floor_alignment_field:disabled:!checked, QPushButton#calibration_field:disabled:!checked { color: {dim}; }
QScrollArea#scrollArea { background-color: transparent; border: none; }
QWidget#scrollAreaWidgetContents { background-color: transparent; }
QFrame#import_toolbar { background-color: {deep}; border-left: 1px solid {line}; }
QFrame#import_toolbar QToolButton { border: none; background: transparent; min-width: 30px; min-height: 30px; border-radius: 4px; }
QFrame#import_toolbar QToolButton:hover { background-color: {tab}; }
QToolButton#enable_world_transform { image: url({img:cal-world.svg}); }
QToolButton#enable_world_transform:checked { image: url({img:cal-world-active.svg}); background-color: {tab}; }
QToolButton#enable_world_transform:disabled { image: url({img:cal-world-disabled.svg}); }
QToolButton#calibration_play_toolButton { image: url({img:cal-pause.svg}); }
QToolButton#calibration_play_toolButton:checked { image: url({img:cal-play-active.svg}); }
QToolButton#new_dir_toolButton { image: url({img:cal-new-folder.svg}); }
QToolButton#new_dir_toolButton:hover { image: url({img:cal-new-folder-active.svg}); }
QToolButton#open_toolButton { image: url({img:cal-open-folder.svg}); }
QToolButton#open_toolButton:hover { image: url({img:cal-open-folder-active.svg}); }
QToolButton#save_toolButton { image: url({img:cal-save.svg}); }
QToolButton#save_toolButton:hover { image: url({img:cal-save-active.svg}); }
QToolButton#save_toolButton:disabled { image: url({img:cal-save-disabled.svg}); }
QToolButton#remove_sensor_toolButton { image: url({img:cal-remove.svg}); }
QToolButton#remove_sensor_toolButton:hover { image: url({img:cal-remove-active.svg}); }
QToolButton#remove_sensor_toolButton:disabled { image: url({img:cal-remove-disabled.svg}); }
QToolButton#fusedPCL_coloring_toolButton { image: url({img:cal-fused-cloud.svg}); }
QToolButton#fusedPCL_coloring_toolButton:checked { image: url({img:cal-fused-cloud-active.svg}); background-color: {tab}; }
QToolButton#fusedPCL_coloring_toolButton:disabled { image: url({img:cal-fused-cloud-disabled.svg}); }
QPushButton#align_sensors { margin: 6px 12px; }
QStackedWidget#bottom_toolbar_stacked { background-color: {deep}; border-top: 1px solid {line}; }
QFrame#bottomToolbar { background-color: {deep}; }
QPushButton#back_button { image: url({img:cal-back.svg}); border: 1px solid {accent2}; min-width: 36px; max-width: 36px; min-height: 36px; max-height: 36px; border-radius: 18px; padding: 4px; }
QPushButton#back_button:disabled { image: url({img:cal-back-disabled.svg}); border-color: {dim}; }
QPushButton#next_button { image: url({img:cal-next.svg}); border: 1px solid {accent2}; min-width: 36px; max-width: 36px; min-height: 36px; max-height: 36px; border-radius: 18px; padding: 4px; }
QPushButton#next_button:disabled { image: url({img:cal-next-disabled.svg}); border-color: {dim}; }
QPushButton#accept_button { background-color: {accent2}; color: {on_accent}; }
QPushButton#accept_button:disabled { background-color: transparent; color: {dim}; }

AdaptiveSensorBar { background-color: transparent; }
SensorButton { color: {text}; background-color: {deep}; border: none; border-radius: 6px; padding: 6px 10px; text-align: left; min-height: 22px; }
SensorButton:hover { background-color: {tab}; }
SensorButton:checked { background-color: {sel_bg}; color: {accent2}; }
SensorButton:disabled { color: {dim}; }
SensorButton[Calibrated="true"] { color: {text}; }
SensorButton[FloorAligned="true"] { color: {yellow}; }

QWidget#manual_adjustment_container { background-color: {panel}; }
QWidget#manual_adjustment_widget QLabel#label, QWidget#manual_adjustment_widget QLabel#label_2 { color: {muted}; font-size: 11px; letter-spacing: 1px; }
{step_rules}
CustomSpinBox { font-size: 14px; }

QDialog#create_new_calibration_dir_dialog { background-color: {dialog}; border: 1px solid {line}; }
QLabel#title_label { font-size: 16px; color: {text}; }
QLabel#error_label { color: {red}; }
QToolButton#dir_path_button { image: url({img:cal-folder.svg}); border: none; min-width: 28px; min-height: 28px; }
QToolButton#dir_path_button:hover { image: url({img:cal-folder-active.svg}); }
QPushButton#ok_button { background-color: {accent2}; color: {on_accent}; }
"""


AXES = ("x", "y", "z", "yaw", "pitch", "roll")


def step_rules():
    rules = []
    for prefix, picture in (("dec", "cal-step-down"), ("inc", "cal-step-up")):
        names = ", ".join(f"QToolButton#{prefix}_{a}" for a in AXES)
        rules.append(f"{names} {{ image: url({{img:{picture}.svg}}); border: none; background: transparent; }}")
        hovers = ", ".join(f"QToolButton#{prefix}_{a}:hover" for a in AXES)
        rules.append(f"{hovers} {{ image: url({{img:{picture}-active.svg}}); }}")
        disabled = ", ".join(f"QToolButton#{prefix}_{a}:disabled" for a in AXES)
        rules.append(f"{disabled} {{ image: url({{img:{picture}-disabled.svg}}); }}")
    locks = ", ".join(f"QToolButton#{a}_lock_icon" for a in AXES)
    rules.append(f"{locks} {{ border: none; background: transparent; }}")
    return "\n".join(rules)


def render(palette, day):
    return render_sheet(TEMPLATE.replace("{step_rules}", step_rules()), palette, day, keep_blank_lines=True)


def main():
    write_sheets(os.path.join(ROOT, "qss"), (("multi_lidar_calibrator.qss", DARK, False),
                                             ("calibration_day_light_mode_on.qss", DAY, True)), render)


if __name__ == "__main__":
    main()
