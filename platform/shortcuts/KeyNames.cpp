/*
 * Maps Qt keys and modifiers to X keysyms, X modifier bits and portal trigger text. One table of
 * special keys serves both key translations and is searched first; function keys, letters and the
 * remaining keys follow by arithmetic on the Qt codes. A key without a translation gives nullopt.
 * The two translations differ in range: a comma has a keysym but no trigger.
 */
#include "platform/shortcuts/KeyNames.h"

namespace tarnwick::platform {

namespace {

struct SpecialKey {
    Qt::Key key;
    std::uint32_t keysym;
    // The X name of the keysym, used in the portal's trigger text, so Page Up appears there as
    // Prior.
    const char* name;
};

constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Escape, 0xff1b, "Escape"},
    {Qt::Key_Tab, 0xff09, "Tab"},
    {Qt::Key_Backspace, 0xff08, "BackSpace"},
    {Qt::Key_Return, 0xff0d, "Return"},
    {Qt::Key_Enter, 0xff8d, "KP_Enter"},
    {Qt::Key_Insert, 0xff63, "Insert"},
    {Qt::Key_Delete, 0xffff, "Delete"},
    {Qt::Key_Pause, 0xff13, "Pause"},
    {Qt::Key_Print, 0xff61, "Print"},
    {Qt::Key_Home, 0xff50, "Home"},
    {Qt::Key_End, 0xff57, "End"},
    {Qt::Key_Left, 0xff51, "Left"},
    {Qt::Key_Up, 0xff52, "Up"},
    {Qt::Key_Right, 0xff53, "Right"},
    {Qt::Key_Down, 0xff54, "Down"},
    {Qt::Key_PageUp, 0xff55, "Prior"},
    {Qt::Key_PageDown, 0xff56, "Next"},
    {Qt::Key_Space, 0x0020, "space"},
};

const SpecialKey* special(Qt::Key key) {
    for (const SpecialKey& entry : kSpecialKeys) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

bool isFunctionKey(Qt::Key key) {
    return key >= Qt::Key_F1 && key <= Qt::Key_F35;
}

} // namespace

std::optional<std::uint32_t> x11Keysym(Qt::Key key) {
    if (const SpecialKey* entry = special(key))
        return entry->keysym;
    // Both numberings are consecutive: F5 gives 0xffbe + 4 = 0xffc2.
    if (isFunctionKey(key))
        return 0xffbe + static_cast<std::uint32_t>(key - Qt::Key_F1);
    // Qt's letter codes are those of the capitals, so this must come before the printable range
    // below: Key_P is 15 past Key_A and gives 'p', 0x70.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<std::uint32_t>(key - Qt::Key_A) + 'a';
    // Printable Latin-1 keys share their code with the keysym.
    if (key > 0x20 && key <= 0x7e)
        return static_cast<std::uint32_t>(key);
    // Keys such as the volume keys end here, outside the table and the ranges above.
    return std::nullopt;
}

// Other modifiers, such as the keypad one, are ignored. Ctrl+Alt gives 0x0004 | 0x0008 = 0x000c.
std::uint16_t x11ModifierMask(Qt::KeyboardModifiers modifiers) {
    std::uint16_t mask = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        mask |= 0x0001;
    if (modifiers.testFlag(Qt::ControlModifier))
        mask |= 0x0004;
    if (modifiers.testFlag(Qt::AltModifier))
        mask |= 0x0008;
    if (modifiers.testFlag(Qt::MetaModifier))
        mask |= 0x0040;
    return mask;
}

std::optional<QString> portalTrigger(QKeyCombination combination) {
    const Qt::Key key = combination.key();
    QString keyName;
    if (const SpecialKey* entry = special(key))
        keyName = QString::fromLatin1(entry->name);
    else if (isFunctionKey(key))
        keyName = "F" + QString::number(key - Qt::Key_F1 + 1);
    else if (key >= Qt::Key_A && key <= Qt::Key_Z)
        keyName = QChar(char16_t(key - Qt::Key_A + 'a'));
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        keyName = QChar(char16_t(key));
    else
        return std::nullopt;
    // The modifiers are written in a fixed order, whatever order they were pressed in:
    // Meta+Shift+F5 becomes SHIFT+LOGO+F5.
    QString trigger;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers.testFlag(Qt::ControlModifier))
        trigger += "CTRL+";
    if (modifiers.testFlag(Qt::AltModifier))
        trigger += "ALT+";
    if (modifiers.testFlag(Qt::ShiftModifier))
        trigger += "SHIFT+";
    if (modifiers.testFlag(Qt::MetaModifier))
        trigger += "LOGO+";
    return trigger + keyName;
}

} // namespace tarnwick::platform
