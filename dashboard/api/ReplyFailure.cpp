/*
 * Turns a failed request into the text a page shows, telling an over-limit reply from any other
 * failure by the size limit its exception carries.
 */
#include "dashboard/api/ReplyFailure.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/i18n/Localization.h"

namespace tarnwick::dashboard {

namespace {

// Gives 0 for an exception of any other type, so callers test for a limit above 0.
qint64 sizeLimitOf(const std::exception& error) {
    const auto* api = dynamic_cast<const api::ClashAPIError*>(&error);
    return api ? api->sizeLimit() : 0;
}

} // namespace

bool isReplyTooLarge(const std::exception& error) {
    return sizeLimitOf(error) > 0;
}

QString failureText(const std::exception& error) {
    if (const qint64 limit = sizeLimitOf(error); limit > 0)
        return i18n::localized(QStringLiteral("dashboard.reply.tooLarge")).arg(limit / (1024 * 1024));
    return QString::fromUtf8(error.what());
}

} // namespace tarnwick::dashboard
