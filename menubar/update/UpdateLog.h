#pragma once
// What the update engine's parts share: their log category and how their texts are looked up.

#include "common/i18n/Localization.h"

#include <QString>

#include <exception>

namespace tarnwick::update {

// The category of every update log line.
inline const QString kUpdateLog = QStringLiteral("Update");

inline QString updateText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

inline QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace tarnwick::update
