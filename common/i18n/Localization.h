#pragma once
// Looks up the interface texts by their dotted keys in the shipped language tables.

#include <QLocale>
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
// The locale dates, weekdays and numbers are written in beside the current language's texts: the
// system's when it speaks that language, else the language's own.
QLocale locale();

// The text for `key` in the given shipped language; the key itself when that language is not
// shipped or its table lacks the key.
QString localizedIn(const QString& languageCode, const QString& key);

// `pattern` with every "%1" … "%9" replaced by the argument of that number, in one pass: an
// argument's own "%1" is left as it is. A marker without an argument stays.
QString withArguments(const QString& pattern, const QStringList& arguments);

// A text the user sees in the current language, and the same text in English for the log.
struct Phrase {
    QString shown;
    QString english;
};

// The texts of `key` with `arguments` filled in (withArguments).
Phrase phrase(const QString& key, const QStringList& arguments = {});

// Whether the shipped table of `languageCode` has `key`.
bool hasKey(const QString& languageCode, const QString& key);

// Every key of a shipped table, sorted; empty for a language that is not shipped.
QStringList keysOf(const QString& languageCode);

} // namespace tarnwick::i18n
