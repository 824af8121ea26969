// The "subscription-userinfo" header: parsed figures, their byte texts and day counts.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/api/ProviderSubscriptionInfo.h"

#include <QDateTime>
#include <QJsonDocument>

using namespace tarnwick;

// Parses the input as a header and, if that gives figures, puts them through byte formatting, day
// counts and a JSON round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString header = QString::fromUtf8(fuzz::bytesOf(data, size));
    const auto figures = api::ProviderSubscriptionInfo::parseHeader(header);
    if (!figures)
        return 0;
    for (const qint64 value :
         {figures->Upload, figures->Download, figures->Total, figures->Expire, figures->Reset})
        fuzz::require(!api::ProviderSubscriptionInfo::formatBytes(value).isEmpty(), "a byte text");
    // A fixed time, half an hour before a 31-day month ends, so an input gives the same day counts
    // on every run.
    const QDateTime now(QDate(2026, 3, 31), QTime(23, 30), Qt::UTC);
    figures->daysUntilExpiry(now);
    // Zero is allowed here; the expiry count above is computed without a bound.
    fuzz::require(figures->daysUntilReset(now) >= 0, "reset days are never negative");
    const auto again = api::ProviderSubscriptionInfo::fromJson(QJsonDocument(figures->toJson()).toJson());
    fuzz::require(again == *figures, "figures survive their JSON form");
    return 0;
}
