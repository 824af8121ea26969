/*
 * Keeps one language choice in memory and mirrors it to two settings keys: the code of the choice
 * and an ordered language list. The constructor only reads the code; setSelectedLanguage stores
 * both and announces the change, but the texts in use are switched in applyAtLaunch alone. There a
 * stored list decides first, and effectiveLanguageCode is the fallback when there is none.
 */
#include "menubar/foundation/LanguageManager.h"

#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"

#include <QLocale>

namespace tarnwick {

namespace {

const QString kLanguageKey = QStringLiteral("app_language");
const QString kAppleLanguagesKey = QStringLiteral("AppleLanguages");

// The chosen code first, the other shipped language second.
QStringList languageList(LanguageManager::Language language) {
    // Both callers leave out `system` beforehand; here it would get the English list.
    if (language == LanguageManager::Language::chinese)
        return {QStringLiteral("zh-Hans"), QStringLiteral("en")};
    return {QStringLiteral("en"), QStringLiteral("zh-Hans")};
}

} // namespace

QString LanguageManager::codeOf(Language language) {
    switch (language) {
    case Language::chinese:
        return QStringLiteral("zh-Hans");
    case Language::english:
        return QStringLiteral("en");
    case Language::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<LanguageManager::Language> LanguageManager::languageFromCode(const QString& code) {
    // Searches through codeOf, so both directions share one spelling; a new language has to be
    // added to this list too. The match is exact: "zh" finds nothing.
    for (const Language language : {Language::system, Language::chinese, Language::english}) {
        if (codeOf(language) == code)
            return language;
    }
    return std::nullopt;
}

LanguageManager::LanguageManager(QSettings* settings, PreferredLanguages preferredLanguages, Log log,
                                 bus::NotificationBus* bus, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , preferredLanguages_(std::move(preferredLanguages))
    , log_(std::move(log))
    , bus_(bus) {
    // A missing key, a value that is neither text nor bytes, or an unknown code such as "fr"
    // leaves `system`.
    const QVariant stored = settings_->value(kLanguageKey);
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray)
        selected_ = languageFromCode(stored.toString()).value_or(Language::system);
}

LanguageManager& LanguageManager::shared(bus::NotificationBus* bus) {
    // Declared before the manager and so destroyed after it, as the manager keeps a bare pointer
    // to it.
    static QSettings settings;
    static LanguageManager manager(
        &settings, [] { return QLocale::system().uiLanguages(); },
        [](const QString& message) { logError("Settings", message); }, bus);
    return manager;
}

void LanguageManager::setSelectedLanguage(Language language) {
    const Language previous = selected_;
    // Set before the signal, so that slots asking for the selected language get the new one.
    selected_ = language;
    if (codeOf(previous) == codeOf(language))
        return;
    Q_EMIT selectedLanguageChanged(language);
    applyLanguage();
}

void LanguageManager::applyLanguage() {
    settings_->setValue(kLanguageKey, codeOf(selected_));
    if (selected_ == Language::system)
        settings_->remove(kAppleLanguagesKey);
    else
        settings_->setValue(kAppleLanguagesKey, languageList(selected_));
    // Syncing writes the values out, so that status() can show a failed write. The change is
    // announced even then.
    settings_->sync();
    if (settings_->status() != QSettings::NoError && log_)
        log_("Cannot store the interface language in " + settings_->fileName());
    Q_EMIT languageDidChange();
    if (bus_)
        bus_->post(QStringLiteral("languageDidChange"));
}

QString LanguageManager::effectiveLanguageCode() const {
    switch (selected_) {
    case Language::chinese:
        return QStringLiteral("zh-Hans");
    case Language::english:
        return QStringLiteral("en");
    case Language::system:
        break;
    }
    const QStringList preferred = preferredLanguages_ ? preferredLanguages_() : QStringList();
    // Only the first entry counts, by prefix: "zh-Hant-TW" gives "zh-Hans", while {"de-DE",
    // "zh-CN"} gives "en", as does an empty list.
    return !preferred.isEmpty() && preferred.first().startsWith("zh") ? QStringLiteral("zh-Hans")
                                                                      : QStringLiteral("en");
}

QStringList LanguageManager::appleLanguages() const {
    return settings_->value(kAppleLanguagesKey).toStringList();
}

void LanguageManager::applyAtLaunch() {
    if (selected_ != Language::system)
        settings_->setValue(kAppleLanguagesKey, languageList(selected_));
    // Read after the write above, so a choice of Chinese yields {"zh-Hans", "en"} and sets
    // "zh-Hans". For `system`, a list still found in the settings wins over the preferred
    // languages.
    const QStringList list = appleLanguages();
    i18n::setLanguage(list.isEmpty() ? effectiveLanguageCode() : list.first());
}

} // namespace tarnwick

#include "moc_LanguageManager.cpp"
