#pragma once
// The user's choice of interface language, kept in the settings as "app_language" and turned
// into the language list "AppleLanguages" that picks the texts at the next start.

#include "common/bus/NotificationBus.h"

#include <QObject>
#include <QSettings>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

class LanguageManager : public QObject {
    Q_OBJECT
public:
    enum class Language { system, chinese, english };
    Q_ENUM(Language)

    // "system", "zh-Hans", "en"; a code that is none of them gives no language.
    static QString codeOf(Language language);
    static std::optional<Language> languageFromCode(const QString& code);

    // The user's preferred languages, first choice first (the system locale's in the app).
    using PreferredLanguages = std::function<QStringList()>;
    using Log = std::function<void(const QString& message)>;

    // Reads "app_language"; writes and applies nothing. `settings` (and `bus`, when given) must
    // outlive the manager; a change is posted on `bus` as "languageDidChange".
    LanguageManager(QSettings* settings, PreferredLanguages preferredLanguages, Log log,
                    bus::NotificationBus* bus = nullptr, QObject* parent = nullptr);

    // The app's manager over its QSettings, made on first use; `bus` is used only by the call
    // that makes it.
    static LanguageManager& shared(bus::NotificationBus* bus = nullptr);

    Language selectedLanguage() const { return selected_; }
    // A different language is stored at once and announced with languageDidChange().
    void setSelectedLanguage(Language language);

    // "zh-Hans" or "en": the choice, or for `system` the first preferred language's.
    QString effectiveLanguageCode() const;

    // The stored "AppleLanguages" list (empty when the system's choice applies), as handed to
    // the dashboard when it starts.
    QStringList appleLanguages() const;

    // First thing at start: writes the chosen language's list to "AppleLanguages" (leaves it
    // alone for `system`) and makes the stored list's first language the current one for texts.
    void applyAtLaunch();
    static void applyLanguageAtLaunch() { shared().applyAtLaunch(); }

signals:
    void selectedLanguageChanged(tarnwick::LanguageManager::Language language);
    void languageDidChange();

private:
    void applyLanguage();

    QSettings* settings_;
    PreferredLanguages preferredLanguages_;
    Log log_;
    bus::NotificationBus* bus_;
    Language selected_ = Language::system;
};

} // namespace tarnwick
