/*
 * Saves the user's text screen and cursor before graphics replace them, and puts both back
 * afterwards with the DOS clock corrected. BackToText needs an earlier TakeTextScreen, and
 * restores the mode before copying because RestoreTextMode chooses the VideoSegment the copy goes
 * to.
 */
#include "driver/back_to_text.h"

#include <cstring>

#include "display/console.h"
#include "display/video_modes.h"
#include "runtime/module_state.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace zem {

ZEM_RESET_AT_STARTUP(g_text_screen);

namespace {

constexpr int kClockReadTries = 10;

// High digit times ten plus low digit: 59h gives 5 * 10 + 9 = 59.
uint8_t FromBcd(uint8_t bcd) {
  return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

}  // namespace

void TakeTextScreen() {
  std::memcpy(SavedScreen.data(), platform::HostAddress(VideoSegment, 0), SavedScreen.size());
  SavedCursor.column = CursorColumn();
  SavedCursor.row = CursorRow();
}

void BackToText() {
  ClockResync();
  RestoreTextMode();
  std::memcpy(platform::HostAddress(VideoSegment, 0), SavedScreen.data(), SavedScreen.size());
  SetCursor(SavedCursor.column, SavedCursor.row);
}

void ClockResync() {
  platform::Registers time;
  for (int call = 0; call < kClockReadTries; ++call) {
    time = {};
    time.set_ah(platform::kClockReadTime);
    platform::Int1A(time);
    if (!time.carry()) break;
  }
  platform::Registers set;
  set.set_ah(platform::kDosSetTime);
  set.set_ch(FromBcd(time.ch()));
  set.set_cl(FromBcd(time.cl()));
  set.set_dh(FromBcd(time.dh()));
  set.set_dl(0);
  platform::Int21(set);

  platform::Registers date;
  date.set_ah(platform::kClockReadDate);
  platform::Int1A(date);
  set = {};
  set.set_ah(platform::kDosSetDate);
  // Century and year arrive as separate BCD bytes: 20h and 24h give 20 * 100 + 24 = 2024.
  set.cx = static_cast<uint16_t>(FromBcd(date.ch()) * 100 + FromBcd(date.cl()));
  set.set_dh(FromBcd(date.dh()));
  set.set_dl(FromBcd(date.dl()));
  platform::Int21(set);
}

}  // namespace zem
