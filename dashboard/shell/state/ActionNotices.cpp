/*
 * Turns the outcome of a page's action into two texts, a notice in the interface language and a
 * log line in English. An ActionFailure carries both reasons from the moment it is built, so
 * reporting it only has to put them together. Failures and plain news take the same path: first
 * the log, then the `posted` signal.
 */
#include "dashboard/shell/state/ActionNotices.h"

#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "dashboard/api/ReplyFailure.h"

namespace tarnwick::dashboard {

namespace {

const QString kNoticeKey = QStringLiteral("dashboard.notice.actionFailed");
const QString kNoticeOnKey = QStringLiteral("dashboard.notice.actionFailedOn");

} // namespace

ActionFailure ActionFailure::of(QString actionKey, QString subject, const std::exception& error) {
    return ActionFailure{std::move(actionKey), std::move(subject), failureText(error), logTextOf(error),
                         errorCategoryOf(error)};
}

ActionFailure ActionFailure::because(QString actionKey, QString subject, const QString& reasonKey) {
    return ActionFailure{std::move(actionKey), std::move(subject), i18n::localized(reasonKey),
                         i18n::localizedIn(QStringLiteral("en"), reasonKey).toStdString(),
                         ErrorCategory::Other};
}

ActionFailure ActionFailure::told(QString actionKey, const QString& reason, const QString& englishReason) {
    // A reason of blanks alone counts as none, and the failure then falls under Other instead of
    // RequestFailed.
    if (reason.trimmed().isEmpty())
        return because(std::move(actionKey), QString(), QStringLiteral("dashboard.error.unknown"));
    // Without an English reason the log gets the reason as it was given, in whatever language that
    // is.
    const QString logged = englishReason.trimmed().isEmpty() ? reason : englishReason;
    return ActionFailure{std::move(actionKey), QString(), reason, logged.toStdString(),
                         ErrorCategory::RequestFailed};
}

QString noticeText(const ActionFailure& failure) {
    // The two templates are not interchangeable: the reason is the third argument here and the
    // second in the one without a subject.
    if (!failure.subject.isEmpty())
        return i18n::withArguments(i18n::localized(kNoticeOnKey),
                                   {i18n::localized(failure.actionKey), failure.subject, failure.reason});
    return i18n::withArguments(i18n::localized(kNoticeKey),
                               {i18n::localized(failure.actionKey), failure.reason});
}

void ActionNotices::report(const ActionFailure& failure) {
    if (failure.category == ErrorCategory::Cancelled)
        return;
    const QString action = i18n::localizedIn(QStringLiteral("en"), failure.actionKey);
    std::string line = action.toStdString();
    if (!failure.subject.isEmpty())
        line += " (" + failure.subject.toStdString() + ")";
    // Action A on subject S with reason R logs "A (S) failed: R [category]"; without a subject the
    // brackets after A go too.
    line += " failed: " + failure.logReason + " [" + std::string(categoryWord(failure.category)) + "]";
    log::report(log::Level::Warning, "Dashboard", line);
    Q_EMIT posted(noticeText(failure));
}

void ActionNotices::tell(const QString& textKey) {
    log::report(log::Level::Info, "Dashboard",
                i18n::localizedIn(QStringLiteral("en"), textKey).toStdString());
    Q_EMIT posted(i18n::localized(textKey));
}

} // namespace tarnwick::dashboard

#include "moc_ActionNotices.cpp"
