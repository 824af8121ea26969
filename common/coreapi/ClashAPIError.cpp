#include "common/coreapi/ClashAPIError.h"

#include <utility>

namespace tarnwick::api {

namespace {
ErrorCategory categoryOf(ClashAPIError::Case c) {
    switch (c) {
    case ClashAPIError::Case::socketError:
    case ClashAPIError::Case::connectionFailed:
        return ErrorCategory::ConnectionLost;
    case ClashAPIError::Case::httpError:
        return ErrorCategory::RequestFailed;
    case ClashAPIError::Case::invalidURL:
        return ErrorCategory::BadInput;
    case ClashAPIError::Case::invalidResponse:
    case ClashAPIError::Case::decodingError:
        return ErrorCategory::BadReply;
    }
    return ErrorCategory::Other;
}
} // namespace

QString ClashAPIError::describe(Case errorCase, qint64 statusCode, const QString& message) {
    switch (errorCase) {
    case Case::httpError:
        return QStringLiteral("HTTP 错误: ") + QString::number(statusCode);
    case Case::socketError:
        return QStringLiteral("Socket 错误: ") + message;
    case Case::invalidURL:
        return QStringLiteral("无效的 URL");
    case Case::invalidResponse:
        return QStringLiteral("无效的响应");
    case Case::decodingError:
        return QStringLiteral("数据解析错误");
    case Case::connectionFailed:
        return QStringLiteral("连接失败");
    }
    return {};
}

ClashAPIError::ClashAPIError(Case errorCase, qint64 statusCode, QString message, QString detail)
    : Error(categoryOf(errorCase), describe(errorCase, statusCode, message).toStdString())
    , case_(errorCase)
    , statusCode_(statusCode)
    , message_(std::move(message))
    , detail_(std::move(detail)) {}

ClashAPIError ClashAPIError::httpError(qint64 statusCode, QString detail) {
    return ClashAPIError(Case::httpError, statusCode, {}, std::move(detail));
}
ClashAPIError ClashAPIError::socketError(QString message) {
    return ClashAPIError(Case::socketError, 0, std::move(message), {});
}
ClashAPIError ClashAPIError::invalidURL(QString detail) {
    return ClashAPIError(Case::invalidURL, 0, {}, std::move(detail));
}
ClashAPIError ClashAPIError::invalidResponse(QString detail) {
    return ClashAPIError(Case::invalidResponse, 0, {}, std::move(detail));
}
ClashAPIError ClashAPIError::replyTooLarge(qint64 limit, QString detail) {
    ClashAPIError error(Case::invalidResponse, 0, {}, std::move(detail));
    error.sizeLimit_ = limit;
    return error;
}
ClashAPIError ClashAPIError::decodingError(QString detail) {
    return ClashAPIError(Case::decodingError, 0, {}, std::move(detail));
}
ClashAPIError ClashAPIError::connectionFailed(QString detail) {
    return ClashAPIError(Case::connectionFailed, 0, {}, std::move(detail));
}

} // namespace tarnwick::api
