/*
 * Turns each way a helper call can fail into one error object with a category, a Chinese text and
 * the raw message or detail. The named functions fill in just the argument their case has. The
 * constructor derives both category and text from the case, so the two cannot disagree.
 */
#include "menubar/kernel/HelperError.h"

namespace tarnwick::kernel {

namespace {

std::string describe(HelperError::Case c, const QString& message) {
    switch (c) {
    case HelperError::Case::commandFailed:
        // The only text that takes in the message: "exit 1" gives "命令执行失败：exit 1".
        return (QStringLiteral("命令执行失败：") + message).toStdString();
    case HelperError::Case::notInstalled:
        return QStringLiteral("Helper 服务未安装，请先运行安装脚本").toStdString();
    case HelperError::Case::notRunning:
        return QStringLiteral("Helper 服务未运行，请检查 systemd 状态").toStdString();
    case HelperError::Case::connectionFailed:
        return QStringLiteral("无法连接到 Helper 服务").toStdString();
    case HelperError::Case::invalidResponse:
        return QStringLiteral("Helper 返回了无效的响应").toStdString();
    }
    return {};
}

ErrorCategory categoryOf(HelperError::Case c) {
    switch (c) {
    case HelperError::Case::commandFailed:
        return ErrorCategory::RequestFailed;
    case HelperError::Case::invalidResponse:
        return ErrorCategory::BadReply;
    // These three share one category, so only the case or the text tells them apart.
    case HelperError::Case::notInstalled:
    case HelperError::Case::notRunning:
    case HelperError::Case::connectionFailed:
        return ErrorCategory::ConnectionLost;
    }
    return ErrorCategory::Other;
}

} // namespace

// The base is initialised before the members, so describe still sees the message that is then
// moved into message_.
HelperError::HelperError(Case errorCase, QString message, QString detail)
    : Error(categoryOf(errorCase), describe(errorCase, message))
    , case_(errorCase)
    , message_(std::move(message))
    , detail_(std::move(detail)) {}

HelperError HelperError::commandFailed(QString message) {
    return {Case::commandFailed, std::move(message), {}};
}
HelperError HelperError::notInstalled() {
    return {Case::notInstalled, {}, {}};
}
HelperError HelperError::notRunning() {
    return {Case::notRunning, {}, {}};
}
// The detail does not get into the error's text; it is kept in detail_ alone.
HelperError HelperError::connectionFailed(QString detail) {
    return {Case::connectionFailed, {}, std::move(detail)};
}
HelperError HelperError::invalidResponse(QString detail) {
    return {Case::invalidResponse, {}, std::move(detail)};
}

} // namespace tarnwick::kernel
