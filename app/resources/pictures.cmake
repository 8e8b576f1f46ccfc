# Picture lists of the resource collection.

# SVG pictures of ":/images/", drawn in images/<name>.
set(SCANORA_SVG_PICTURES
  arrow-down-mode-change.svg arrow-down.svg arrow-up.svg background-image.svg
  button-next-frame-active.svg button-next-frame-hover.svg button-pause-active.svg button-pause-hover.svg
  button-play-active.svg button-play-hover.svg button-replay-active.svg button-replay-hover.svg
  ClearIcon-disabled.svg ClearIcon.svg close-icon-hover.svg close-icon.svg close.svg connection-spinner.svg credential_close_icon.svg
  down-arrow.svg error-warning-circle.svg expand-more-material-icons.svg green_close.svg green_dot.svg
  i-calibration-active.svg i-calibration-disabled.svg i-calibration-normal.svg i-close.svg i-connect.svg
  i-dashboard-active.svg i-dashboard-disabled.svg i-dashboard-normal.svg i-disconnect-hover.svg i-disconnect.svg
  i-edit.svg i-recorder-active.svg i-recorder-disabled.svg i-recorder-normal.svg i-settings-menu.svg
  i-settings-menuhover.svg i-stream.svg i-vigil-active.svg i-vigil-disabled.svg i-vigil-normal.svg
  i-visualizer-active.svg i-visualizer-disabled.svg i-visualizer-normal.svg icon-folder-active-hover.svg
  icon-folder-active.svg icon-folder-regular-hover.svg icon-folder-regular.svg icon-locked.svg
  icon-moreinfo-dark.svg icon-unlocked.svg LoadingBar.svg Lock.svg Lock_Error.svg MagnifyingGlass_Icon-disabled.svg
  MagnifyingGlass_Icon.svg
  no-errors-circle.svg Ortho_ACTIVE.svg Ortho_REGULAR.svg password_hidden_icon.svg password_visible_icon.svg
  perspective-view-icon-inactive.svg perspective-view-icon.svg Perspective_ACTIVE.svg Perspective_DISABLED.svg PerspectiveREGULAR.svg
  Refresh-Disabled.svg refresh.svg reload.svg searching-network-icon.svg side-view-icon-inactive.svg
  side-view-icon.svg status-green.svg status-grey.svg status-red.svg step-size-arrow-down.svg switch-disabled-on.svg
  switch-disabled.svg switch-off.svg switch-on.svg top-view-icon-inactive.svg top-view-icon.svg Unlock.svg
  unknown-status-circle.svg
  warning.svg white_dot.svg yellow_close.svg)

# SVG pictures that keep one look in both themes.
set(SCANORA_DARK_ONLY_SVG green_dot.svg white_dot.svg status-green.svg status-grey.svg status-red.svg)

# Raster pictures of ":/images/": name, width, height; drawn in images/raster/<stem>.svg.
set(SCANORA_RASTER_PICTURES
  arrow-chevron-left.png 24 24  arrow-chevron-right.png 24 24
  BackView_Active.png 48 48  BackView_Hover.png 48 48  BottomView_Active.png 48 48  BottomView_Hover.png 48 48
  FrontView_Active.png 48 48  FrontView_Hover.png 48 48  LeftView_Active.png 48 48  LeftView_Hover.png 48 48
  RightView_Active.png 48 48  RightView_Hover.png 48 48  TopView-Active.png 48 48  TopView_Hover.png 48 48
  checkmark.png 16 16  close-box.png 24 24  close-icon-hover-large.png 32 32  close-icon-large.png 32 32
  crest-lite.png 90 90  Crest@1.png 180 180  dashboard-scanora-logo.png 200 48  down-arrow.png 16 16
  down.png 16 16  Fjord-Apex-ICON.png 48 48  Fjord-Apex_90x90.png 90 90  fjord-copy-9.png 60 60
  fjord-copy-9@2x.png 120 120  fjord-copy-9@3x.png 180 180  FjordDuo-PWR.png 180 180  globalsettings.png 24 24
  green_checkmark.png 16 16  green_x.png 16 16  pebble-8.png 180 180  pebble-icon.png 48 48  scanora.ico 64 64
  search.png 16 16  solvane_logo_transparent.png 200 60  solvane_settings.png 24 24
  splash-scanora-logo.png 320 80  turret_bg_overlay.gif 180 180  UDP-Cupola.png 180 180  UDP-Vista.png 180 180
  up-arrow.png 16 16  wait.png 32 32  white_checkmark.png 16 16  x.png 16 16  yellow_x.png 16 16)

# Day-light SVG versions of raster pictures, recoloured from images/raster/<stem>.svg.
set(SCANORA_DAY_FROM_RASTER
  BackView_Active BackView_Hover BottomView_Active BottomView_Hover FrontView_Active FrontView_Hover
  LeftView_Active LeftView_Hover RightView_Active RightView_Hover TopView-Active TopView_Hover
  arrow-chevron-left arrow-chevron-right close-box globalsettings up-arrow white_checkmark x yellow_x)

# Pictures found only in the day-light directory, drawn in images/day_light_mode_on/<name>.
set(SCANORA_DAY_ONLY_SVG
  expand-icon-light.svg i-calibration-hover.svg i-dashboard-hover.svg i-recorder-hover.svg i-vigil-hover.svg
  i-visualizer-hover.svg)

# Further names under which sensor pictures are reached: alias, picture.
set(SCANORA_PICTURE_ALIASES
  sensors/fjord.png fjord-copy-9@3x.png  sensors/fjord_icon.png Fjord-Apex-ICON.png
  sensors/pebble.png pebble-8.png  sensors/pebble_icon.png pebble-icon.png
  sensors/crest.png Crest@1.png  sensors/crest_icon.png crest-lite.png
  sensors/vista.png UDP-Vista.png  sensors/vista_icon.png UDP-Vista.png
  sensors/orbit.png UDP-Cupola.png  sensors/orbit_icon.png UDP-Cupola.png)
