#include "pc/drivers.h"

#include "pc/cdrom.h"
#include "pc/ems.h"
#include "pc/machine.h"
#include "pc/xms.h"
#include "platform/xms.h"

namespace pc {

void InitDrivers(Machine& m) {
  InitEms(m);
  InitXms(m);
  // The multiplex interrupt: functions no driver here knows return unchanged.
  m.SetVector(platform::kVectorMultiplex, m.AddHostProc([&m](platform::Registers& r) {
    if (!ServeXmsMultiplex(m, r)) ServeCdRomMultiplex(m.profile, r);
  }));
}

}  // namespace pc
