// The preferences file (QSettings' INI text) as the apps read it, and what they write of it.
#include "common/settings/IniText.h"
#include "fuzz/support/FuzzSupport.h"

#include <algorithm>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QSettings::SettingsMap values = settings::parseIniText(fuzz::bytesOf(data, size));
    const QSettings::SettingsMap again = settings::parseIniText(settings::iniText(values));
    // Plain names outside any group with a text that UTF-8 can carry (no lone surrogate).
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().isEmpty() || it.key().contains(u'/') || it.value().metaType().id() != QMetaType::QString)
            continue;
        // The apps write plain ASCII names; other keys are only read, never expected back the same.
        if (!std::all_of(it.key().begin(), it.key().end(),
                         [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x80; }))
            continue;
        const QString text = it.value().toString();
        if (QString::fromUtf8(text.toUtf8()) == text)
            fuzz::require(again.value(it.key()) == it.value(), "a plain text value reads back equal");
    }
    return 0;
}
