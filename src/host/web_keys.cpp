/*
 * Turns a DOM key name into a BIOS key code by trying cases in order: break chords, refusal of
 * other Ctrl or Alt keys, single characters, then names. The first match decides, even when its
 * BIOS lookup yields no code. A key that matches nothing gives kNone.
 */
#include "host/web_keys.h"

#include <optional>

#include "host/front_end_keys.h"

namespace host {
namespace {

struct Named {
  std::string_view name;
  char character;
};

constexpr Named kNamedCharacters[] = {
    {"Escape", 0x1B}, {"Esc", 0x1B}, {"Enter", '\r'}, {"Backspace", 0x08}, {"Spacebar", ' '},
};

struct NamedArrow {
  std::string_view name;
  Arrow arrow;
};

constexpr NamedArrow kArrows[] = {
    {"ArrowUp", Arrow::kUp},     {"ArrowDown", Arrow::kDown},   {"ArrowLeft", Arrow::kLeft},
    {"ArrowRight", Arrow::kRight}, {"Up", Arrow::kUp},           {"Down", Arrow::kDown},
    {"Left", Arrow::kLeft},      {"Right", Arrow::kRight},
};

// An empty optional becomes the default WebKey, of kind kNone.
WebKey Code(std::optional<uint16_t> code) {
  return code ? WebKey{WebKey::Kind::kCode, *code} : WebKey{};
}

// "F1".."F12": the number, else 0.
int FunctionKeyNumber(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return 0;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return 0;
    // "F12" gives 1, then 1 * 10 + 2 = 12; the size check keeps n within 99.
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 12 ? n : 0;
}

}  // namespace

WebKey WebKeyFor(std::string_view key, bool shift, bool ctrl, bool alt) {
  // Must precede the Ctrl/Alt test below, which would drop these chords.
  if (ctrl && (key == "c" || key == "C" || key == "Pause" || key == "Cancel")) {
    return {WebKey::Kind::kBreak, 0};
  }
  if (ctrl || alt) return {};
  // A lone "F" ends here as a letter.
  if (key.size() == 1) return Code(BiosCodeForCharacter(key[0]));
  for (const Named& n : kNamedCharacters) {
    if (key == n.name) return Code(BiosCodeForCharacter(n.character));
  }
  for (const NamedArrow& a : kArrows) {
    if (key == a.name) return Code(BiosCodeForArrow(a.arrow));
  }
  if (key == "Tab") return Code(shift ? std::optional<uint16_t>(kShiftTabCode) : BiosCodeForCharacter('\t'));
  if (int n = FunctionKeyNumber(key)) return Code(BiosCodeForFunctionKey(n, shift));
  return {};
}

}  // namespace host
