/*
 * Turns each message from the transport into a signal to the owner and an acknowledgement, and
 * carries the owner's texts back out. A message enters at handle, which records its sender for the
 * current thread and calls process to parse it, check it and fire the matching signal. Slots run
 * inside that call, so whatever they publish passes through send, which reads the recorded sender
 * to choose between one connection and all of them. The acknowledgement is fired last through
 * serverResponse_, and reaches the client when the owner passes it to publishResponse. Connect the
 * slots before Start, because a signal without slots does nothing.
 */
#include "alert_server/alert_server_delimited.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_settings_converter.h"
#include "alert_server/alert_messages.h"
#include "alert_server/settings_checks.h"
#include "msg_asio/message_server_asio.h"
#include "platform/settings_manager/json_reader.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace vigil {

using boost::property_tree::ptree;

namespace {

// The connection whose request this thread is handling, so that replies go back to it alone.
struct Reply {
  const AlertServerDelimited* server = nullptr;
  // Zero equals kEveryClient, so a default Reply names no connection.
  std::uint64_t sender = 0;
};
// One per thread: a publish from another thread while a request is being handled sees its own
// empty Reply and goes to every client.
thread_local Reply currentReply;

// Sets currentReply for one scope and puts the former value back on exit, also when an exception
// leaves the scope, so a nested request cannot lose the outer one's sender.
class ReplyScope {
 public:
  ReplyScope(const AlertServerDelimited* server, std::uint64_t sender) : saved_(currentReply) {
    currentReply = Reply{server, sender};
  }
  ~ReplyScope() { currentReply = saved_; }
  ReplyScope(const ReplyScope&) = delete;
  ReplyScope& operator=(const ReplyScope&) = delete;

 private:
  Reply saved_;
};

// A refusal worded as the JSON reader's own errors: "<unspecified file>: <text>".
[[noreturn]] void refuseAsJson(const std::string& text) {
  throw boost::property_tree::json_parser_error(text, "", 0);
}

}  // namespace

AlertServerDelimited::AlertServerDelimited(int port, const filter::detection::ZoneDetectorSettings& settings,
                                           char delimiter, const std::string& address)
    : LoggedComponent("AlertServerDelimited"),
      server_(std::make_unique<intercoms::MessageServerDelimited>(port, true, false, delimiter)),
      delimiter_(delimiter),
      settings_(settings) {
  server_->setListenAddress(address);
  server_->setMaxMessageSize(kMaxTransportBytes);
  // The callback holds a bare this, so the transport must not deliver after this object is gone;
  // the destructor sees to that by stopping first.
  server_->connectWithSender([this](std::uint64_t sender, std::string, std::vector<unsigned char> payload) {
    handle(sender, payload);
  });
}

// The order matters: Stop joins the receive thread, so no slot is running when the signals are
// disconnected, and server_ goes last because Stop still uses it.
AlertServerDelimited::~AlertServerDelimited() {
  Stop();
  serverResponse_.disconnectAll();
  evaluationFieldUpdate_.disconnectAll();
  zonesRequest_.disconnectAll();
  zonesUpdate_.disconnectAll();
  server_.reset();
}

void AlertServerDelimited::Start() {
  if (thread_.joinable()) return;
  // Listening happens on the caller's thread, so a failed bind throws out of Start before any
  // thread exists.
  server_->listen();
  thread_ = std::thread([this] { server_->run(); });
}

void AlertServerDelimited::Stop() {
  // The transport is stopped first so that run() can return; joining before that would wait
  // forever. The joinable test allows a Stop without a Start, or a second Stop. Call it from
  // outside the slots: they run on thread_, which cannot join itself.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

flux::Connection AlertServerDelimited::connectZonesUpdate(std::function<void(SettingsManager&)> callback) {
  return zonesUpdate_.connect(callback);
}
flux::Connection AlertServerDelimited::connectZonesRequest(std::function<void()> callback) {
  return zonesRequest_.connect(callback);
}
flux::Connection AlertServerDelimited::connectEvaluationFieldUpdate(std::function<void(int)> callback) {
  return evaluationFieldUpdate_.connect(callback);
}
flux::Connection AlertServerDelimited::connectServerResponse(std::function<void(std::string)> callback) {
  return serverResponse_.connect(callback);
}

void AlertServerDelimited::publishZones(SettingsManager& settings) { publishZonesLine(zonesLine(settings)); }

// Only the in-place conversion of optimizeJson is wanted here; its returned text is dropped and
// the tree is written again into a stream that can take the delimiter. A failed write gives null,
// which publishZonesLine ignores, while an exception from the conversion passes to the caller.
std::shared_ptr<const std::vector<unsigned char>> AlertServerDelimited::zonesLine(SettingsManager& settings) const {
  AlertSettingsConverter::optimizeJson(settings);
  std::ostringstream text;
  if (!settings.saveStream(text, SettingsManager::JSON)) {
    logger_.error() << "Zone settings not sent: " << printable(settings.getLastError());
    return nullptr;
  }
  text << delimiter_;
  // Kept in a variable because str() returns a new string on each call, and begin and end must
  // belong to the same one.
  const std::string line = text.str();
  return std::make_shared<const std::vector<unsigned char>>(line.begin(), line.end());
}

void AlertServerDelimited::publishZonesLine(std::shared_ptr<const std::vector<unsigned char>> line) {
  if (!line) return;
  LOG_TRACE(logger_) << "Sending '" << messaging::ZONES << "' message:" << "\n"
                     << std::string(line->begin(), line->end());
  send(std::move(line));
}

void AlertServerDelimited::setMaxConnections(std::size_t count) { server_->setMaxConnections(count); }

void AlertServerDelimited::setIdleTimeout(std::chrono::milliseconds timeout) { server_->setIdleTimeout(timeout); }

void AlertServerDelimited::publishViolations(unsigned char field, const std::vector<DetectionResult>& results) {
  send(createViolationsJsonMessage(field, results), messaging::VIOLATIONS);
}

// Adds no delimiter, so the text must already end with one, as createResponseMessage's does.
void AlertServerDelimited::publishResponse(const std::string& text) { send(text, messaging::RESPONSE); }

std::string AlertServerDelimited::createResponseMessage(bool success, const std::string& command,
                                                        const std::string& error) const {
  // jsonString supplies the quotes around its value, so none are written here. The error text is
  // dropped on success.
  std::string text = "{\"commandAck\": {\"command\": " + jsonString(command) +
                     ",\"success\": " + (success ? "true" : "false") +
                     ",\"error_message\": " + jsonString(success ? std::string() : error) + "}}";
  text += delimiter_;
  return text;
}

std::string AlertServerDelimited::createViolationsJsonMessage(unsigned char field,
                                                              const std::vector<DetectionResult>& results) const {
  checkResultCount("AlertServerDelimited", results.size(), settings_.zonesPerEvaluationField);
  std::string text = "{\"zoneViolations\": {\"EvaluationField\": " + std::to_string(static_cast<int>(field)) +
                     ",\"ZoneStatus\": [";
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The comma goes before each result but the first: three results get commas at i = 1 and i =
    // 2, and none trails.
    if (i) text += ',';
    text += std::to_string(static_cast<int>(results[i]));
  }
  text += "]}}";
  text += delimiter_;
  return text;
}

std::shared_ptr<std::vector<unsigned char>> AlertServerDelimited::getRawData(const std::string& text,
                                                                             const std::string& kind) const {
  return tracedBuffer(logger_, text, kind);
}

void AlertServerDelimited::send(const std::string& text, const std::string& kind) { send(getRawData(text, kind)); }

// Answers one connection only if this thread is handling a request of this very server. The server
// test matters when a slot of one server publishes through another, whose transport did not issue
// that sender number.
void AlertServerDelimited::send(std::shared_ptr<const std::vector<unsigned char>> buffer) {
  if (currentReply.server == this && currentReply.sender != kEveryClient)
    server_->writeDataTo(currentReply.sender, std::move(buffer));
  else
    server_->writeShared(std::move(buffer));
}

void AlertServerDelimited::messageReceived(const std::string&, const std::vector<unsigned char>& payload) {
  handle(kEveryClient, payload);
}

void AlertServerDelimited::handle(std::uint64_t sender, const std::vector<unsigned char>& payload) {
  // Must cover both the processing and the acknowledgement below, since slots publish during each.
  ReplyScope scope(this, sender);
  // Filled by process through a reference, so the catch can still name the command after a throw.
  // An unknown command "abc" is acknowledged as "abc" with success false; a text that fails to
  // parse leaves it empty.
  std::string command;
  std::string ack;
  try {
    process(payload, command);
    ack = createResponseMessage(true, command, "");
  } catch (const std::exception& e) {
    logger_.error() << "Unable to process client's '" << printable(command) << "' message: " << printable(e.what());
    ack = createResponseMessage(false, command, e.what());
  }
  // A separate try, so that a failure to send the acknowledgement is logged and neither produces a
  // second one nor escapes into the transport's thread.
  try {
    serverResponse_(ack);
  } catch (const std::exception& e) {
    logger_.error() << "Acknowledgement not sent: " << printable(e.what());
  }
}

void AlertServerDelimited::process(const std::vector<unsigned char>& payload, std::string& command) {
  // The limit counts the document the peer sent, without the delimiter that ends it.
  const std::size_t size = payload.size() - (!payload.empty() && payload.back() == delimiter_ ? 1 : 0);
  // With a newline delimiter, a payload of "{}" plus newline is 3 bytes and counts as 2. A size
  // equal to the limit passes.
  if (size > kMaxRequestBytes) {
    throw std::length_error("The message of " + std::to_string(size) + " bytes exceeds the limit of " +
                            std::to_string(kMaxRequestBytes) + " bytes");
  }
  std::string text(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
  ptree tree;
  readJsonText(text, tree);

  auto member = tree.find("command");
  // A document with both "command" and "Settings" is treated as a command, and its settings are
  // ignored.
  if (member != tree.not_found()) {
    command = member->second.data();
    if (command == messaging::SELECT_EVALUATION_FIELD) {
      if (!softwareApiEnabled_.load())
        throw std::runtime_error(
            "Can't set evaluation field via s/w API: the setting 'useSoftwareAPICommand' is disabled");
      // A missing or non-integer index throws here and ends as a failed acknowledgement.
      const int index = tree.get<int>("evaluationFieldIndex");
      // Indexes start at 0: with 128 fields, 127 passes and 128 is refused.
      if (index < 0 || static_cast<std::uint32_t>(index) >= settings_.evaluationFieldCount)
        refuseAsJson("Invalid evaluation field received");
      evaluationFieldUpdate_(index);
    } else if (command == messaging::GET_SETTINGS) {
      // It listens to what follows: it keeps its place against clients that only hold one.
      if (currentReply.server == this && currentReply.sender != kEveryClient) server_->keepPlace(currentReply.sender);
      // The owner's slot publishes the zones during this call, which puts them ahead of the
      // acknowledgement.
      zonesRequest_();
    } else {
      refuseAsJson("Unrecognized message received");
    }
    return;
  }
  if (tree.find("Settings") == tree.not_found()) refuseAsJson("Unrecognized message received");
  // The client sent no command name, so this one is set for the acknowledgement and the log,
  // before the checks that may throw.
  command = messaging::SET_SETTINGS;
  // Checked on the external form, because a ptree keeps repeated keys side by side and the
  // internal form uses such repeats for its lists.
  requireMembersNamedOnce(tree);
  SettingsManager settings = checkExternalSettings(tree, settings_.evaluationFieldCount);
  const ReceivedUpload received(size);
  // Slots get a reference to a local object, so they must copy what they want to keep. The object
  // above is named so that it lives until they return.
  zonesUpdate_(settings);
}

}  // namespace vigil
}  // namespace solvane
