#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <QByteArrayView>

namespace tarnwick::api {

bool isValidUtf8(QByteArrayView bytes);

} // namespace tarnwick::api
