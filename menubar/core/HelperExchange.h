#pragma once
// One blocking request to the helper: connect, send one JSON object, read one back until the
// helper closes, all within one deadline.

#include <QJsonObject>
#include <QString>

#include <chrono>

namespace tarnwick::core {

struct HelperEndpoint {
    QString helperPath; // the installed helper executable; its absence means "not installed"
    QString socketPath;
    std::chrono::milliseconds timeout;
};

// The largest reply read; the helper's replies are a few hundred bytes.
inline constexpr qsizetype kMaxHelperReplyBytes = 64 * 1024;

// Sends `request` and returns the reply object. Throws HelperError: notInstalled, notRunning,
// connectionFailed (socket, connect or send failed or timed out), invalidResponse (no reply,
// a reply that is not a JSON object, too large or not complete in time), commandFailed (the
// reply's "success" is false; its text is the reply's "error", else its "message").
QJsonObject exchangeWithHelper(const HelperEndpoint& endpoint, const QJsonObject& request);

} // namespace tarnwick::core
