#include "pc/machine.h"

namespace pc {

void InitDos(Machine&) {}

}  // namespace pc
