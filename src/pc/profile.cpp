/*
 * Turns a machine description such as cpu=286,ems=1024 into a Profile, or into a message that says
 * what is wrong with it. The text is cut at commas, each key is looked up in a help table, and its
 * value goes to a setter that checks spelling and range. Settings are applied from left to right
 * over the defaults, so the later of two equal keys wins. The first error ends the parse and no
 * profile is returned.
 */
#include "pc/profile.h"

#include <algorithm>
#include <charconv>

#include "platform/video_bios.h"

namespace pc {
namespace {

// Empty parts are kept: "a,,b" gives three parts, "a," gives two and empty text gives one, so the
// callers see a stray separator as an item that fails to parse. The parts are views into `text`
// and last no longer than it does.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Takes the whole text or nothing: a leading space or plus sign, trailing characters and a value
// too large for T all fail and leave *out untouched. For a uint16_t, 65535 passes and 65536 fails.
template <typename T>
bool ParseNumber(std::string_view text, T* out, int base = 10) {
  if (text.empty()) return false;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// Collects the drives in a list of its own and replaces *drives only on success, so the drives
// named take the place of the earlier list instead of adding to it.
bool ParseDrives(std::string_view text, std::vector<DriveSpec>* drives) {
  std::vector<DriveSpec> result;
  for (std::string_view item : Split(text, '+')) {
    // "A:removable"
    if (item.size() < 3 || item[1] != ':') return false;
    char letter = item[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return false;
    std::string_view kind = item.substr(2);
    DriveSpec parsed{letter, DriveKind::kFixed};
    if (kind == "removable")
      parsed.kind = DriveKind::kRemovable;
    else if (kind == "fixed")
      parsed.kind = DriveKind::kFixed;
    else if (kind == "cdrom")
      parsed.kind = DriveKind::kCdRom;
    else if (kind == "remote")
      parsed.kind = DriveKind::kRemote;
    else
      return false;
    // Compared after the change to upper case, so a:fixed+A:cdrom is refused as a duplicate.
    auto same = [&](const DriveSpec& d) { return d.letter == letter; };
    if (std::any_of(result.begin(), result.end(), same)) return false;
    result.push_back(parsed);
  }
  // C: is always there and fixed: it is the host root.
  auto c = std::find_if(result.begin(), result.end(), [](const DriveSpec& d) { return d.letter == 'C'; });
  // A missing C: is added, and a C: given another kind becomes fixed without an error: D:cdrom
  // yields a fixed C: and the CD-ROM drive D:.
  if (c == result.end())
    result.push_back({'C', DriveKind::kFixed});
  else
    c->kind = DriveKind::kFixed;
  // Puts the list in letter order however it was written, including a C: appended just above.
  std::sort(result.begin(), result.end(),
            [](const DriveSpec& a, const DriveSpec& b) { return a.letter < b.letter; });
  *drives = std::move(result);
  return true;
}

// Applies one setting to `p`. After a false return `p` may be partly changed, since vbe-modes
// clears its list before checking the items, so the caller must discard it.
bool ApplySetting(Profile& p, std::string_view key, std::string_view value) {
  if (key == "cpu") {
    if (value == "8086")
      p.cpu = CpuClass::k8086;
    else if (value == "286")
      p.cpu = CpuClass::k286;
    else if (value == "386")
      p.cpu = CpuClass::k386;
    else
      return false;
    return true;
  }
  if (key == "display") {
    if (value == "vga")
      p.display = DisplayKind::kVga;
    else if (value == "vga-mono")
      p.display = DisplayKind::kVgaMono;
    else if (value == "mcga")
      p.display = DisplayKind::kMcga;
    else if (value == "ega")
      p.display = DisplayKind::kEga;
    else if (value == "mda")
      p.display = DisplayKind::kMda;
    else if (value == "none")
      p.display = DisplayKind::kNone;
    else
      return false;
    return true;
  }
  if (key == "vbe") {
    if (value == "on")
      p.vbe = true;
    else if (value == "off")
      p.vbe = false;
    else
      return false;
    return true;
  }
  if (key == "vbe-window") {
    uint16_t kb = 0;
    if (!ParseNumber(value, &kb) || (kb != 64 && kb != 16 && kb != 4)) return false;
    p.vbe_window_kb = kb;
    return true;
  }
  if (key == "vbe-rgb") {
    if (value == "rgb")
      p.vbe_rgb = true;
    else if (value == "bgr")
      p.vbe_rgb = false;
    else
      return false;
    return true;
  }
  if (key == "vbe-pitch") {
    uint16_t extra = 0;
    if (!ParseNumber(value, &extra) || extra > 4096) return false;
    p.vbe_pitch_extra = extra;
    return true;
  }
  if (key == "vbe-modes") {
    // Clearing first lets a repeated key replace the list. An empty list stands for every mode, so
    // "all" has nothing more to do.
    p.vbe_modes.clear();
    if (value == "all") return true;
    for (std::string_view item : Split(value, '+')) {
      uint16_t mode = 0;
      // The digits are hexadecimal without a prefix: 101 means 101h, while 0x101 fails at the x.
      // An empty item fails too, so an empty value cannot pass for "all".
      if (!ParseNumber(item, &mode, 16) || mode < platform::kVbeFirstMode) return false;
      p.vbe_modes.push_back(mode);
    }
    return true;
  }
  if (key == "ems" || key == "xms" || key == "lowmem") {
    uint32_t kb = 0;
    if (!ParseNumber(value, &kb)) return false;
    if (key == "ems") {
      if (kb > 32768) return false;  // 2048 pages of 16 KiB
      p.ems_kb = kb;
    } else if (key == "xms") {
      if (kb > 65535) return false;  // the 16-bit KB count of XMS 2.0
      p.xms_kb = kb;
    } else {
      if (kb > 600) return false;  // arena below A000h after DOS and the program
      p.lowmem_kb = kb;
    }
    return true;
  }
  if (key == "drives") return ParseDrives(value, &p.drives);
  if (key == "rtc-busy") {
    uint16_t count = 0;
    if (!ParseNumber(value, &count)) return false;
    p.rtc_busy = count;
    return true;
  }
  return false;
}

}  // namespace

// An empty list means no restriction, not no modes; with VBE off the list does not matter.
bool Profile::OffersVbeMode(uint16_t mode) const {
  if (!vbe) return false;
  if (vbe_modes.empty()) return true;
  return std::find(vbe_modes.begin(), vbe_modes.end(), mode) != vbe_modes.end();
}

// Expects an upper-case letter, the form ParseDrives stores. The pointer leads into `drives` and
// is valid only while that vector stays unchanged.
const DriveSpec* Profile::Drive(char letter) const {
  for (const DriveSpec& d : drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

namespace {

// The keys ZEMVIEW_MACHINE takes and what each accepts, for the messages.
struct KeyHelp {
  std::string_view key;
  std::string_view values;
};
// Must name the same keys as ApplySetting: a key missing here is refused as unknown before the
// setter sees it, and one missing there is reported as a bad value.
constexpr KeyHelp kKeys[] = {
    {"cpu", "8086, 286 or 386"},
    {"display", "vga, vga-mono, mcga, ega, mda or none"},
    {"vbe", "on or off"},
    {"vbe-window", "64, 16 or 4 (KB)"},
    {"vbe-rgb", "rgb or bgr"},
    {"vbe-pitch", "0 to 4096 (extra bytes per scan line)"},
    {"vbe-modes", "all, or hexadecimal VBE modes from 100 joined by + (101+112)"},
    {"ems", "0 to 32768 (KB; 0: no EMS)"},
    {"xms", "0 to 65535 (KB; 0: no XMS)"},
    {"lowmem", "0 to 600 (KB)"},
    {"drives", "LETTER:KIND joined by +, KIND removable, fixed, cdrom or remote (A:removable+D:cdrom)"},
    {"rtc-busy", "0 to 65535 (clock reads answered \"busy\" first)"},
};

std::string KeyList() {
  std::string list;
  for (const KeyHelp& k : kKeys) list.append(list.empty() ? "" : ", ").append(k.key);
  return list;
}

}  // namespace

// `error` may be null; it is written only when the result is empty.
std::optional<Profile> ParseProfile(std::string_view text, ProfileError* error) {
  Profile p;
  // Empty text means the defaults. Split would return one empty item for it, which would be
  // refused for having no '='.
  if (text.empty()) return p;
  for (std::string_view item : Split(text, ',')) {
    // The first '=' divides the item, so any further one belongs to the value.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (error) {
        error->message =
            "ZEMVIEW_MACHINE: '" + std::string(item) + "' is not key=value (keys: " + KeyList() + ")";
      }
      return std::nullopt;
    }
    std::string_view key = item.substr(0, eq);
    std::string_view value = item.substr(eq + 1);
    const KeyHelp* help =
        std::find_if(std::begin(kKeys), std::end(kKeys), [&](const KeyHelp& k) { return k.key == key; });
    if (help == std::end(kKeys)) {
      if (error)
        error->message = "ZEMVIEW_MACHINE: unknown key '" + std::string(key) + "' (keys: " + KeyList() + ")";
      return std::nullopt;
    }
    if (!ApplySetting(p, key, value)) {
      if (error) {
        error->message = "ZEMVIEW_MACHINE: bad value '" + std::string(value) + "' for '" + std::string(key) +
                         "' (" + std::string(help->values) + ")";
      }
      return std::nullopt;
    }
  }
  return p;
}

}  // namespace pc
