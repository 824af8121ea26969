#pragma once
// Builds the base of a typed error from a translated text: shown in the user's language, logged
// in English.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

namespace tarnwick::i18n {

inline Error translatedError(ErrorCategory category, const Phrase& text) {
    return Error(category, text.shown.toStdString(), text.english.toStdString());
}

} // namespace tarnwick::i18n
