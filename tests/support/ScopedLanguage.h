#pragma once
// Makes a shipped language the current one for a scope and restores the one before.

#include "common/i18n/Localization.h"

namespace tarnwick::test {

class ScopedLanguage {
public:
    explicit ScopedLanguage(const QString& languageCode)
        : before_(i18n::currentLanguage()) {
        i18n::setLanguage(languageCode);
    }
    ~ScopedLanguage() { i18n::setLanguage(before_); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    QString before_;
};

} // namespace tarnwick::test
