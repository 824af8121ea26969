/*
 * Checks, row by row in one table, how a Qt key combination is translated for the two kinds of
 * shortcut back end: to a keysym and a modifier mask for X11, and to a trigger string for the
 * portal. The three conversions are called independently, so a key may have one form and lack
 * another.
 */
#include "platform/shortcuts/KeyNames.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;

TEST(KeyNames, QtKeysMapToX11KeysymsAndPortalTriggers) {
    const struct {
        const char* name;
        QKeyCombination combination;
        // Empty is the expected answer for a key without such a form; the mask has no empty case
        // and is 0 without modifiers.
        std::optional<std::uint32_t> keysym;
        std::uint16_t mask;
        std::optional<QString> trigger;
    } cases[] = {
        {"letter in lower case", QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P), 0x70,
         0x000c, "CTRL+ALT+p"},
        {"digit", QKeyCombination(Qt::MetaModifier, Qt::Key_1), 0x31, 0x0040, "LOGO+1"},
        {"function key", QKeyCombination(Qt::ShiftModifier, Qt::Key_F12), 0xffc9, 0x0001, "SHIFT+F12"},
        {"space", QKeyCombination(Qt::ControlModifier, Qt::Key_Space), 0x20, 0x0004, "CTRL+space"},
        {"page down", QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown), 0xff56, 0x0004, "CTRL+Next"},
        {"punctuation has a keysym but no portal name", QKeyCombination(Qt::ControlModifier, Qt::Key_Comma),
         0x2c, 0x0004, std::nullopt},
        {"media key has neither", QKeyCombination(Qt::NoModifier, Qt::Key_VolumeUp), std::nullopt, 0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x11Keysym(c.combination.key()), c.keysym);
        EXPECT_EQ(x11ModifierMask(c.combination.keyboardModifiers()), c.mask);
        EXPECT_EQ(portalTrigger(c.combination), c.trigger);
    }
}
