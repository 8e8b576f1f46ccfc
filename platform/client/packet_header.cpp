/*
 * Compares a packet header's signature field with the expected value and logs the value found when
 * they differ; no other header field is looked at.
 */
#include "platform/client/packet_header.h"

#include <ios>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace client {

bool validateHeader(const PacketHeader& header) {
  if (header.signature() == kPacketSignature) return true;
  static const Logger logger = LoggingManager::getInstance().getLogger("DataPacket01");
  logger.error() << "Invalid header signature: 0x" << std::hex << header.signature();
  return false;
}

}  // namespace client
}  // namespace solvane
