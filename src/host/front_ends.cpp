// The table of front ends.
#include "host/front_end.h"

namespace host {
namespace {

constexpr FrontEndEntry kFrontEnds[] = {
    {"none", DisplayChoice::kNone, true, &OpenNoneFrontEnd},
};

}  // namespace

std::span<const FrontEndEntry> FrontEnds() {
  return kFrontEnds;
}

std::unique_ptr<FrontEnd> OpenFrontEnd(DisplayChoice choice, pc::Machine& m, std::string* error) {
  std::string why_not;
  for (const FrontEndEntry& entry : FrontEnds()) {
    bool wanted = choice == DisplayChoice::kAuto ? entry.tried_by_auto : entry.choice == choice;
    if (!wanted) continue;
    std::unique_ptr<FrontEnd> front_end = entry.open(m, &why_not);
    if (front_end) return front_end;
    if (choice != DisplayChoice::kAuto) {
      if (error) *error = "ZEMVIEW_DISPLAY=" + std::string(entry.name) + ": " + why_not;
      return nullptr;
    }
  }
  if (error) {
    *error = choice == DisplayChoice::kAuto ? "ZEMVIEW_DISPLAY=auto: no front end could open"
                                            : "ZEMVIEW_DISPLAY: this build has no such front end";
  }
  return nullptr;
}

}  // namespace host
