/*
 * Turns evaluation field selections into delimiter-terminated JSON for the server, and the
 * server's JSON into checked zone results for subscribers. The constructor wires the transport's
 * callbacks before Start runs it on its own thread, and Stop takes the transport away for good.
 * Outgoing text passes from createJsonMessage through getRawData to the transport. Incoming bytes
 * go to received, which either raises violations_ with a complete, range-checked set or logs the
 * message and raises nothing.
 */
#include "alert_server/alert_client_delimited.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_server_delimited.h"
#include "alert_server/alert_messages.h"
#include "msg_asio/message_client_asio.h"
#include "platform/settings_manager/json_reader.h"

namespace solvane {
namespace vigil {

using boost::property_tree::ptree;

AlertClientDelimited::AlertClientDelimited(const std::string& host, int port, char delimiter,
                                           const filter::detection::ZoneDetectorSettings& settings)
    : LoggedComponent("AlertClientDelimited"), delimiter_(delimiter), settings_(settings) {
  auto client = std::make_unique<intercoms::MessageClientDelimited>(host, port, "Arventa Sense JSON API", false,
                                                                    delimiter);
  client->setMaxMessageSize(kMaxTransportBytes);
  client_ = std::move(client);
  subscribeZones();
  client_->connectConnectionStateChanged([this](bool connected) { connectionState_(connected); });
}

AlertClientDelimited::~AlertClientDelimited() {
  // The client thread is joined before the signals are cleared, because the transport's callbacks
  // capture this object and raise both signals.
  Stop();
  connectionState_.disconnectAll();
  violations_.disconnectAll();
}

void AlertClientDelimited::Start() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  // A second call does nothing; assigning over a joinable std::thread would terminate the process.
  // The thread holds only a plain pointer, so Stop has to keep the client alive until the join.
  if (client_ && !thread_.joinable()) thread_ = std::thread([client = client_.get()] { client->run(); });
}

void AlertClientDelimited::Stop() {
  // The pointer is moved out under the lock, but stopping and joining wait until the lock is
  // released, so a slow shutdown does not block senders. An upload either finishes its write
  // before the move or finds client_ null and sends nothing.
  std::unique_ptr<intercoms::IMessageClient> client;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    client = std::move(client_);
  }
  if (!client) return;
  client->stop();
  if (thread_.joinable()) thread_.join();
}

void AlertClientDelimited::uploadEvaluationField(int index) {
  const auto message = getRawData(createJsonMessage(SELECT_EVALUATION_FIELD_COMMAND, index),
                                  messaging::SELECT_EVALUATION_FIELD);
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (client_) client_->writeData(message);
}

std::string AlertClientDelimited::createJsonMessage(AlertCommand command, const boost::optional<int>& index) const {
  std::string text;
  if (command == SELECT_EVALUATION_FIELD_COMMAND) {
    if (!index) throw std::invalid_argument("The evaluation field selection needs an index");
    text = "{\"command\":\"" + messaging::SELECT_EVALUATION_FIELD + "\",\"evaluationFieldIndex\":" +
           std::to_string(*index) + "}";
  } else {
    text = "{}";
  }
  text += delimiter_;
  return text;
}

std::shared_ptr<std::vector<unsigned char>> AlertClientDelimited::getRawData(const std::string& text,
                                                                             const std::string& kind) const {
  return tracedBuffer(logger_, text, kind);
}

void AlertClientDelimited::subscribeZones() {
  client_->connect([this](std::string, std::vector<unsigned char> payload) { received(payload); });
}

flux::Connection AlertClientDelimited::connectConnectionStateChanged(std::function<void(bool)> callback) {
  return connectionState_.connect(callback);
}

flux::Connection AlertClientDelimited::connectViolationsReceived(
    std::function<void(int, std::vector<DetectionResult>)> callback) {
  return violations_.connect(callback);
}

void AlertClientDelimited::received(const std::vector<unsigned char>& payload) {
  const std::string text(payload.begin(), payload.end());
  int field = 0;
  std::vector<DetectionResult> results;
  try {
    ptree tree;
    readJsonText(text, tree);
    auto member = tree.find("zoneViolations");
    if (member == tree.not_found())
      throw boost::property_tree::json_parser_error("Unrecognized message received - zoneViolations key not found",
                                                    "", 0);
    const ptree& message = member->second;
    field = message.get<int>("EvaluationField");
    // Property trees store array elements as children with empty keys, so only the value half of
    // each pair is read. A missing key or a non-integer element throws and drops the whole
    // message.
    for (const auto& r : message.get_child("ZoneStatus")) {
      const int value = r.second.get_value<int>();
      if (value < -1 || value > 1) throw std::runtime_error("zone status " + std::to_string(value) + " is not -1, 0 or 1");
      results.push_back(static_cast<DetectionResult>(value));
    }
    // With five zones per field, four or six entries are refused, so subscribers can index results
    // by zone.
    if (results.size() != settings_.zonesPerEvaluationField) {
      throw std::runtime_error("zone violations data size: " + std::to_string(results.size()) +
                               " must equal configurable NUM_ZONES_PER_EVAL_FIELD: " +
                               std::to_string(settings_.zonesPerEvaluationField));
    }
  } catch (const std::exception& e) {
    logger_.error() << "Unable to process server data: " << printable(e.what()) << "\n" << printable(text);
    return;
  }
  // Raised outside the try block, so a subscriber's exception is not logged as bad server data but
  // passes to the caller.
  violations_(field, std::move(results));
}

}  // namespace vigil
}  // namespace solvane
