// 8254 programmable interval timer, channel 0 (ports 40h data, 43h control).
//
// The channel is modelled from time, never stepped: its state says when the
// current counting cycle began and with which count, and the count read back
// at any moment is computed from the PIT clocks elapsed since then.
//
//   control word (43h): bits 7-6 channel (only 0 is modelled), bits 5-4
//   access (00 latch, 01 low byte, 10 high byte, 11 low then high), bits 3-1
//   mode (2 rate generator, 3 square wave; 6 and 7 alias them), bit 0 BCD
//   (ignored: counting is binary).
//
// Mode 2 counts N, N-1, ..., 1 and reloads: one cycle is N clocks. Mode 3
// counts down by two per clock, twice per cycle (output high, then low); an
// odd N spends (N+1)/2 clocks high and (N-1)/2 low. A count of 0 stands for
// 65536. Either way the output rises, and IRQ 0 is requested, at the end of
// every cycle.
//
// A control word stops the channel until a complete count is written; the
// count then starts a fresh cycle. A count written while the channel runs
// takes effect at the next reload: the end of the cycle in mode 2, the end of
// the current half cycle in mode 3.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint64_t kNever = UINT64_MAX;

struct Pit {
  // One stretch of counting with one count. `start` is when it began; a
  // stretch that begins halfway through a mode 3 cycle (a count that took
  // effect at the end of a high half) has `starts_low` set.
  struct Stretch {
    uint64_t start = 0;
    uint32_t count = 65536;  // 2..65536
    bool starts_low = false;
  };

  uint8_t mode = 3;
  uint8_t access = 3;          // 1 low byte, 2 high byte, 3 low then high
  bool running = true;         // false from a control word until its count is written
  uint16_t stopped_value = 0;  // what a stopped channel reads back
  Stretch current;
  bool has_next = false;  // a count written while running, waiting for its reload
  Stretch next;

  bool write_high_next = false;  // write flip-flop
  uint8_t write_low = 0;
  bool read_high_next = false;  // read flip-flop, separate from the write one
  bool latched = false;
  uint16_t latch_value = 0;
};

// Port 43h: a control word for channel 0 (others are ignored).
void PitWriteControl(Pit& pit, uint64_t now, uint8_t value);
// Port 40h.
void PitWriteData(Pit& pit, uint64_t now, uint8_t value);
uint8_t PitReadData(Pit& pit, uint64_t now);

// The counting element at `now` (65536 reads as 0).
uint16_t PitCount(const Pit& pit, uint64_t now);
// The first output rise (end of a cycle) strictly after `after`; kNever while
// the channel is stopped.
uint64_t PitNextExpiry(const Pit& pit, uint64_t after);

}  // namespace pc
