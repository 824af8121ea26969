#pragma once
// The desktop clipboard as the source of the page address (needs a QGuiApplication).

#include "menubar/profiles/rules/BrowserAddress.h"

namespace tarnwick::profiles {

class DesktopClipboardText final : public ClipboardText {
public:
    // The clipboard's plain text; empty without a GUI application.
    QString text() const override;
};

} // namespace tarnwick::profiles
