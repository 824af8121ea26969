#pragma once
// Looks up the interface texts by their dotted keys in the shipped language tables.

#include <QString>
#include <QStringList>

namespace tarnwick::i18n {

// The shipped languages, in the order a picker lists them: "zh-Hans", "en".
QStringList shippedLanguages();

// The shipped language a code stands for: any "zh…" code is "zh-Hans", every other code "en".
QString shippedLanguageFor(const QString& languageCode);

// The current language's text for `key`; the key itself when the table lacks it. Any thread.
QString localized(const QString& key);

// Makes `languageCode` (mapped by shippedLanguageFor) the current language. Until it is called,
// the current language follows the system's first preferred language.
void setLanguage(const QString& languageCode);
QString currentLanguage();

// The text for `key` in the given shipped language; the key itself when that language is not
// shipped or its table lacks the key.
QString localizedIn(const QString& languageCode, const QString& key);

// Whether the shipped table of `languageCode` has `key`.
bool hasKey(const QString& languageCode, const QString& key);

// Every key of a shipped table, sorted; empty for a language that is not shipped.
QStringList keysOf(const QString& languageCode);

} // namespace tarnwick::i18n
