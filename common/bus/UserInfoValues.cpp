/*
 * Reads one number from a user-info map, deciding by the type stored under the key.
 */
#include "common/bus/UserInfoValues.h"

namespace tarnwick::bus {

std::optional<double> numberValue(const QVariantMap& info, const QString& key) {
    const auto it = info.constFind(key);
    if (it == info.cend())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return it->toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace tarnwick::bus
