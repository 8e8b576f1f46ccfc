// record_sensors: records a few seconds of TCP-family sensors (the fake sensors of a demo) with the recorder, into
// a recording directory named by its UTC start time, with a settings file naming each sensor's address, model and
// MAC, so that a playback shows them as the sensors they are. MODEL is the fake sensor's model ("Fjord").
//   record_sensors --out DIR --seconds 4 --sensor "Demo 1,127.0.0.41,Fjord,00:1B:C5:0A:00:41" --sensor ...
// Prints the recording directory on standard output; exits 1 when a sensor sent nothing.
#include <cctype>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "components/sensor/tcp_client.h"
#include "data_recorder/raw_data_recorder.h"
#include "platform/settings_manager/settings_manager.h"

namespace po = boost::program_options;
using solvane::data_recorder::ESensorType;
using solvane::data_recorder::RawDataRecorder;

namespace {

// One --sensor argument split at its commas. The name is the key that ties the settings entry, the
// recorder's sensor type and the logged packets together; mac stays empty when it is not given.
struct Source {
  std::string name, address, model, mac;
};

// Each getline stops at a comma or at the end of the text, so fields missing at the end stay empty
// and a fifth field is ignored. "A,B" leaves the model empty and throws, which main reports with
// exit code 1.
Source parseSource(const std::string& text) {
  Source s;
  std::stringstream in(text);
  std::getline(in, s.name, ',');
  std::getline(in, s.address, ',');
  std::getline(in, s.model, ',');
  std::getline(in, s.mac, ',');
  if (s.name.empty() || s.address.empty() || s.model.empty())
    throw std::runtime_error("--sensor wants NAME,ADDRESS,MODEL[,MAC]: " + text);
  return s;
}

// rfind with position 0 is a prefix test: "Fjord-2" counts as Fjord. It is case-sensitive, so it
// needs the model as typed, not the upper-case copy put in the settings.
ESensorType recordedType(const std::string& model) {
  if (model.rfind("Fjord", 0) == 0) return solvane::data_recorder::SENSOR_TYPE_FJORD;
  if (model.rfind("Pebble", 0) == 0) return solvane::data_recorder::SENSOR_TYPE_PEBBLE;
  return solvane::data_recorder::SENSOR_TYPE_OTHER;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  double seconds = 4;
  std::vector<std::string> sensorTexts;
  po::options_description desc("record_sensors options");
  desc.add_options()("help,h", "this text")("out", po::value(&out)->required(), "directory that gets the recording")(
      "seconds", po::value(&seconds)->default_value(seconds), "length of the recording")(
      "sensor", po::value(&sensorTexts)->required(), "NAME,ADDRESS,MODEL[,MAC] of a sensor streaming on port 4141");
  try {
    po::variables_map vm;
    po::store(po::parse_command_line(argc, argv, desc), vm);
    // Help is answered before notify, which throws when the required --out or --sensor is missing.
    if (vm.count("help")) {
      std::cout << desc << std::endl;
      return 0;
    }
    po::notify(vm);
    std::vector<Source> sources;
    for (const auto& t : sensorTexts) sources.push_back(parseSource(t));

    auto settings = std::make_shared<solvane::SettingsManager>();
    settings->pathPush("Sensors");
    for (const auto& s : sources) {
      solvane::SettingsManager::ptree lidar;
      lidar.put("name", s.name);
      lidar.put("host", s.address);
      // The viewer's model names are upper case ("FJORD", "PEBBLE-2").
      std::string model = s.model;
      // toupper is undefined for negative values, which a plain char may hold; hence the cast to
      // unsigned char.
      for (char& c : model) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      lidar.put("model", model);
      if (!s.mac.empty()) lidar.put("mac", s.mac);
      // add_child appends even when the key exists, so several sensors become sibling Lidar nodes.
      settings->getCurrentNode().add_child("Lidar", lidar);
    }
    settings->pathResetToRoot();

    RawDataRecorder recorder(solvane::data_recorder::NO_COMPRESSION, 0, out, false,
                             RawDataRecorder::SEGMENT_ON_STOP);
    recorder.writeSettings(settings);
    for (const auto& s : sources) recorder.setSensorType(s.name, recordedType(s.model));
    recorder.startLogging();

    using Client = solvane::client::TCPClient<solvane::client::PacketHeader>;
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<std::thread> threads;
    // An atomic cannot be moved, and the callbacks keep raw pointers to their counters: the heap
    // allocation keeps each address fixed while the vector grows.
    std::vector<std::unique_ptr<std::atomic<std::uint64_t>>> counts;
    for (const auto& s : sources) {
      auto client = std::make_shared<Client>(s.address, "4141", 2000, 5000);
      counts.push_back(std::make_unique<std::atomic<std::uint64_t>>(0));
      auto* count = counts.back().get();
      // Runs while the client delivers packets; it refers to the recorder and a counter owned by
      // main, so both must outlive the client threads.
      client->outputSignal.connect([&recorder, name = s.name, count](const auto& packet) {
        if (!packet) return;
        recorder.log(name, *packet, std::chrono::system_clock::now().time_since_epoch());
        ++*count;
      });
      // The thread holds its own reference to the client. Exceptions are caught inside it, since
      // one leaving a thread function ends the process; the other sensors go on recording.
      threads.emplace_back([client, name = s.name] {
        try {
          client->run();
        } catch (const std::exception& e) {
          std::cerr << "record_sensors: " << name << ": " << e.what() << std::endl;
        }
      });
      clients.push_back(client);
    }
    // Fractions work, so 0.5 waits half a second. The time includes connecting.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // All clients are told to stop before the first join, so that they wind down side by side.
    // Logging stops only after the joins, when no thread is left to call the recorder.
    for (auto& c : clients) c->stop();
    for (auto& t : threads) t.join();
    recorder.stopLogging(false);
    const std::string errors = recorder.getWriterErrors();
    if (!errors.empty()) throw std::runtime_error(errors);
    int rc = 0;
    // One silent sensor sets exit code 1, but the path is still printed: the recording of the
    // others exists.
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (counts[i]->load() == 0) {
        std::cerr << "record_sensors: nothing recorded from " << sources[i].name << " at " << sources[i].address
                  << std::endl;
        rc = 1;
      }
    }
    std::cout << recorder.getLogSessionPath() << std::endl;
    return rc;
  } catch (const std::exception& e) {
    std::cerr << "record_sensors: " << e.what() << std::endl;
    return 1;
  }
}
