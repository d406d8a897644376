// Memory and multiplex drivers: EMS (INT 67h), XMS (INT 2Fh + entry), CD-ROM.
#pragma once

namespace pc {

struct Drivers {};

}  // namespace pc
