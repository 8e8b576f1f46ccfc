// Test program: replays a recording with console control; exits when the replay ends.
#include <cstdlib>
#include <iostream>

#include "data_recorder/raw_data_player.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <recording> <factor>\n";
    return 2;
  }
  solvane::data_recorder::RawDataPlayer player;
  if (!player.replay(argv[1], std::atof(argv[2]), true)) return 1;
  player.waitForReplay();
  player.stop();
  std::cout << "replay ended" << std::endl;
  return 0;
}
