// A front for machines and parts that tests make without the program's
// Linux front: it keeps every event the machine tells, answers the front's
// words for it, and does with leftovers what the test says.
#pragma once

#include <string>
#include <vector>

#include "front/event_lines.h"
#include "platform/machine_front.h"

namespace platform {

class RecordingFront final : public MachineFront {
 public:
  std::string Lines(const MachineEvent& event) override {
    events.push_back(event);
    return front::EventLines(event);
  }
  LeftoverAction WhenLeftoversListed(const std::string& directory) override {
    listed_with_leftovers.push_back(directory);
    return leftovers;
  }
  /// DOS's exit code, as a run without --exit-status ends.
  uint8_t ExitStatus(uint8_t dos_code, RunOutcome) override { return dos_code; }

  /// Every event told, in order.
  std::vector<MachineEvent> events;
  /// The directories whose listing held leftovers, and what is done then.
  std::vector<std::string> listed_with_leftovers;
  LeftoverAction leftovers = LeftoverAction::kPutBack;
};

}  // namespace platform
