#pragma once
// What the update engine's parts share: their log category and how their texts are looked up.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QString>

#include <exception>

namespace tarnwick::update {

// The category of every update log line.
inline const QString kUpdateLog = QStringLiteral("Update");

inline QString updateText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// A failure as the user reads it.
inline QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// The same for the log: English whatever the user's language.
inline QString errorLogText(const std::exception& error) {
    return QString::fromStdString(logTextOf(error));
}

} // namespace tarnwick::update
