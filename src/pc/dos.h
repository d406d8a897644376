// DOS kernel state (INT 21h): memory arena, file handles, drives, DOS clock.
#pragma once

namespace pc {

struct Dos {};

}  // namespace pc
