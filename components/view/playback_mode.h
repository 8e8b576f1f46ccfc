#pragma once

// Live/playback mode and replay states of the playback model, free of Qt so that
// code without a GUI (the sensor clients) can take a mode. PlaybackModel derives
// from PlaybackModelTypes, so PlaybackModel::PlaybackMode, PlaybackModel::LIVE etc.
// name these very types.
struct PlaybackModelTypes {
  enum PlaybackMode : int {
    LIVE = 0,
    PLAYBACK = 1,
  };

  enum PlaybackState : int {
    PLAYING = 0,
    PAUSED = 1,
    REPLAYING = 2,     // replay from the first packet
    STEPPING = 3,      // steps of 100 ms
    READY = 4,         // a recording is loaded, nothing played yet
    NO_RECORDING = 5,  // no valid recording directory
    STOPPED = 6,       // replay finished or interrupted
  };
};

// The mode under a short name for code that does not see PlaybackModel.
using PlaybackMode = PlaybackModelTypes::PlaybackMode;
