#pragma once
// The parse, checks and load of zone configurations that AlertClient runs on its reading thread, never on the
// GUI thread. Nothing here touches the process-wide pin hooks (the GUI thread's pin table): pins are read into
// lists and written from lists. Private to plugins/alert/client and its tests.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "plugins/alert/client/alert_client.h"

namespace solvane {
namespace zone_reading {

// A configuration read with some limits: the detector and its pins, or why it was refused.
struct Read {
  std::shared_ptr<filter::detection::ZoneDetector> detector;  // empty when refused
  ZonePins pins;
  std::string refused;
  // A zone file's values that today's checks refuse and the read changed, one sentence each naming the file, the
  // value and what was done (a file an earlier version saved).
  std::vector<std::string> mended;
  std::string file;  // the zone file read, when a file was read
};

// A configuration received from a sensor: its size, the checks a zone file passes (the external document's
// schema, then the zone library's checks except the pin rule) and the load into a detector of `limits`.
Read readReceived(const std::string& text, const filter::detection::ZoneDetectorSettings& limits);

// A configuration about to be uploaded: the zone library's checks except the pin rule (std::runtime_error with
// the reason), then the canonical text (below) of what a sensor that takes it sends back.
std::string expectedReadBack(const std::string& text, const filter::detection::ZoneDetectorSettings& limits);

// A zone file (the external document) read into a detector of `limits`: the host's size limit for its own file
// (white space outside strings aside: earlier versions saved it indented), values an earlier version saved and
// today's checks refuse mended as the host mends its own file, names of more bytes than the zone library takes cut
// to fit and kept unique in their list (both Read::mended), the external document's schema,
// the zone library's checks except the pin rule (the pin table is the GUI thread's) and the load. Only a regular
// file is read: the open waits for no writer, and a FIFO or a device is refused with a message naming it. Any
// thread; once `dropped` is set the read stops at its next step, refused.
Read readZoneFile(const std::string& path, const filter::detection::ZoneDetectorSettings& limits,
                  bool softwareSelection, const std::atomic<bool>* dropped = nullptr);

// The internal settings text of a detector with these pins: two configurations are the same when these are.
std::string canonicalText(const filter::detection::ZoneDetector& detector, const ZonePins& pins);

// Tests: called on the thread that does it at the start of every parse, check and load here ("file" for a zone
// file's read), and by a zone file's reader once it is done with it (workStep("file done")).
using WorkProbe = void (*)(const char* step);
void setWorkProbe(WorkProbe probe);
void workStep(const char* step);

}  // namespace zone_reading
}  // namespace solvane
