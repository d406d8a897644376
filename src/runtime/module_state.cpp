/*
 * Collects reset functions during static initialisation and runs them in order of registration.
 */
#include "runtime/module_state.h"

#include <vector>

namespace zem {
namespace {

// The local static is built on first use, so registrations from other files work in any
// initialisation order.
std::vector<StateReset>& Resets() {
  static std::vector<StateReset> resets;
  return resets;
}

}  // namespace

bool RegisterStateReset(StateReset reset) {
  Resets().push_back(reset);
  return true;
}

void ResetModuleState() {
  for (StateReset reset : Resets()) reset();
}

}  // namespace zem
