#pragma once
// A packet parser module: the first of its parsers that accepts a packet decodes it; completed clouds
// leave on the module's output signal.
#include <memory>
#include <mutex>
#include <tuple>

#include "flux/signal.h"
#include "platform/client/client_exceptions.h"
#include "platform/client/data_packet_parser.h"

namespace solvane {
namespace client {

template <class... P>
class VariadicPacketParser {
 public:
  using Cloud = DataPacketParser::Cloud;

  // Decodes with the first parser whose validate() accepts the packet. Returns false and leaves
  // `accepted` false when none does; otherwise whether a cloud was completed.
  bool parse(const SensorClient::ResultType& packet, Cloud& cloud, bool& accepted) {
    accepted = false;
    bool complete = false;
    std::apply(
        [&](auto&... parser) {
          ((!accepted && parser.validate(packet) ? (accepted = true, complete = parser.parse(packet, cloud)) : false),
           ...);
        },
        parsers_);
    return complete;
  }

  bool validate(const SensorClient::ResultType& packet) const {
    return std::apply([&](const auto&... parser) { return (parser.validate(packet) || ...); }, parsers_);
  }

  template <class T>
  T& get() {
    return std::get<T>(parsers_);
  }

  // Applies f to every parser.
  template <class F>
  void forEach(F&& f) {
    std::apply([&](auto&... parser) { (f(static_cast<DataPacketParser&>(parser)), ...); }, parsers_);
  }

 private:
  std::tuple<P...> parsers_;
};

class PacketParserModule : public flux::Producer<std::shared_ptr<DataPacketParser::Cloud>> {
 public:
  using Parsers = VariadicPacketParser<DataPacketParser00, DataPacketParser04, DataPacketParser06>;

  // Decodes one packet unless nobody listens; InvalidPacketError when no parser accepts it.
  void slot(const SensorClient::ResultType& packet) {
    {
      std::lock_guard<std::mutex> lock(outputSignal.mutex());
      if (outputSignal.empty()) return;
    }
    std::lock_guard<std::mutex> lock(parseMutex_);
    bool accepted = false;
    if (parsers_.parse(packet, cloud_, accepted)) {
      auto done = std::make_shared<DataPacketParser::Cloud>(std::move(cloud_));
      outputSignal(done);
    } else if (!accepted) {
      throw InvalidPacketError();
    }
  }

  Parsers& parsers() { return parsers_; }

  // Drops the revolutions being gathered (the packets that follow do not continue them: a replay that jumped).
  void reset() {
    std::lock_guard<std::mutex> lock(parseMutex_);
    parsers_.forEach([](DataPacketParser& parser) { parser.reset(); });
  }

 private:
  std::mutex parseMutex_;
  Parsers parsers_;
  DataPacketParser::Cloud cloud_;
};

}  // namespace client
}  // namespace solvane
