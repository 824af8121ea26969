#pragma once
// A subscription's usage figures as "subscriptions.json" stores them.
//
// The control-API client owns this record (with its header parser and byte formatter). Until
// that record exists in menubar/api, this is a field-for-field stand-in with the same JSON form;
// once it does, this header becomes `using ProviderSubscriptionInfo = api::ProviderSubscriptionInfo;`.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick::profiles {

struct ProviderSubscriptionInfo {
    qint64 Upload = 0;
    qint64 Download = 0;
    qint64 Total = 0;
    qint64 Expire = 0;
    qint64 Reset = 0;
    std::optional<QString> providerName;

    bool operator==(const ProviderSubscriptionInfo&) const = default;
};

// "Upload", "Download", "Total", "Expire", "Reset" always; "providerName" only when set.
QJsonObject encodeTrafficFigures(const ProviderSubscriptionInfo& info);
// The first four keys are required integers; "Reset" absent or null is 0. Throws
// json::JsonDecodeError.
ProviderSubscriptionInfo decodeTrafficFigures(const QJsonObject& object, const QString& path);

} // namespace tarnwick::profiles
