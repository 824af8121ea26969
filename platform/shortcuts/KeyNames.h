#pragma once
// Translations of a recorded Qt key combination into what X11 and the desktop portal understand.

#include <QKeyCombination>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

// The X keysym of the combination's key (letters in lower case, as the keyboard map lists them).
std::optional<std::uint32_t> x11Keysym(Qt::Key key);

// X modifier mask: Shift, Control, Mod1 (Alt), Mod4 (Super/Meta).
std::uint16_t x11ModifierMask(Qt::KeyboardModifiers modifiers);
inline constexpr std::uint16_t kX11RelevantModifiers = 0x0001 | 0x0004 | 0x0008 | 0x0040;

// The portal's trigger text ("CTRL+ALT+p"); none when the key has no name there.
std::optional<QString> portalTrigger(QKeyCombination combination);

} // namespace tarnwick::platform
