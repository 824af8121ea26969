/*
 * Builds the errors of downloading, checking, unpacking and installing an update, one static
 * factory per case. Each factory pairs its Case with an ErrorCategory and the finished Chinese
 * message, so callers pass in only the variable part, such as a path or a reason, and the text
 * stays in one place.
 */
#include "menubar/dialogs/update/UpdateError.h"

namespace tarnwick::update {

// The base class takes the text as a std::string, so the message is handed on as UTF-8.
UpdateError::UpdateError(Case errorCase, ErrorCategory category, const QString& description)
    : Error(category, description.toStdString())
    , case_(errorCase) {}

UpdateError UpdateError::unzipFailed(const QString& output) {
    return {Case::unzipFailed, ErrorCategory::BadInput, QStringLiteral("解压失败: ") + output};
}

UpdateError UpdateError::installFailed(const QString& description) {
    return {Case::installFailed, ErrorCategory::RequestFailed, QStringLiteral("安装失败: ") + description};
}

UpdateError UpdateError::invalidAppLocation(const QString& path, const QString& installPrefix) {
    return {Case::invalidAppLocation, ErrorCategory::BadInput,
            QStringLiteral("请先将应用安装到 ") + installPrefix +
                QStringLiteral(" 目录后再更新\n当前位置：") + path};
}

UpdateError UpdateError::invalidURL() {
    return {Case::invalidURL, ErrorCategory::BadInput, QStringLiteral("无效的下载链接")};
}

UpdateError UpdateError::appNotFound() {
    return {Case::appNotFound, ErrorCategory::BadInput, QStringLiteral("未找到应用文件")};
}

UpdateError UpdateError::downloadFailed(const QString& reason) {
    return {Case::downloadFailed, ErrorCategory::RequestFailed, QStringLiteral("下载失败: ") + reason};
}

// A checksum that could not be fetched is RequestFailed, while one that was fetched and differs is
// BadInput.
UpdateError UpdateError::checksumUnavailable(const QString& reason) {
    return {Case::checksumUnavailable, ErrorCategory::RequestFailed,
            QStringLiteral("无法获取发布的 SHA-256 校验值: ") + reason};
}

UpdateError UpdateError::checksumMismatch() {
    return {Case::checksumMismatch, ErrorCategory::BadInput,
            QStringLiteral("校验失败: 下载的文件与发布的 SHA-256 不符")};
}

// The only factory with the Cancelled category, which sets a stopped download apart from a failed
// one.
UpdateError UpdateError::cancelled() {
    return {Case::cancelled, ErrorCategory::Cancelled, QStringLiteral("下载已取消")};
}

} // namespace tarnwick::update
