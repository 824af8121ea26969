#include "platform/shortcuts/ShortcutCombinationStore.h"

#include "common/settings/PreferencesFormat.h"

#include <QSettings>

namespace tarnwick::platform {

namespace {

// Longer texts are not combinations; a damaged settings file must not feed the key parser.
constexpr qsizetype kMaxCombinationText = 64;

} // namespace

// The app's preferences file, saved through the checked writer: Qt's own format would put an
// empty file in place of all the app's settings when the disk is full.
SettingsShortcutStore::SettingsShortcutStore()
    : settings_(std::make_unique<QSettings>(settings::preferencesFormat(), QSettings::UserScope,
                                            QStringLiteral("tarnwick"), QStringLiteral("Tarnwick"))) {}

SettingsShortcutStore::SettingsShortcutStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, settings::preferencesFormat())) {}

SettingsShortcutStore::~SettingsShortcutStore() = default;

QKeySequence SettingsShortcutStore::load(const QString& name) const {
    const QString text = settings_->value(name).toString();
    if (text.isEmpty() || text.size() > kMaxCombinationText)
        return {};
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // One combination per shortcut; multi-stroke sequences cannot be grabbed.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return {};
    return sequence;
}

void SettingsShortcutStore::save(const QString& name, const QKeySequence& combination) {
    if (combination.isEmpty())
        settings_->remove(name);
    else
        settings_->setValue(name, combination.toString(QKeySequence::PortableText));
    settings_->sync();
}

} // namespace tarnwick::platform
