#include "pc/machine.h"

namespace pc {

void InitDrivers(Machine&) {}

}  // namespace pc
