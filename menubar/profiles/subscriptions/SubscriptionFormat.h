#pragma once
// What a subscription's content and response say about it: the formats that are refused (node
// link lists, sing-box JSON) and the name a provider gives its profile.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarnwick::profiles {

// "vless://", "vmess://", "ss://", "ssr://", "trojan://", "hysteria://", "hysteria2://".
const QStringList& nodeLinkSchemes();

// A list of node links: a link at the start of the (trimmed) text or of any line, or a Base64
// text (no line breaks) that decodes to UTF-8 holding a link. Logs a WARN line when true.
bool isNodeSubscription(const QString& content);

// A sing-box JSON configuration: starts with "{" and holds at least two of its nine keywords.
// Logs a WARN line when true.
bool isSingBoxFormat(const QString& content);

// A web page (a login or error page) instead of a profile: the trimmed text starts with an HTML
// document type or an <html>, <head> or <body> tag, in any letter case.
bool isWebPage(const QString& content);

// The file name a "Content-Disposition" value gives (RFC 6266): the `filename*` parameter in its
// charset (UTF-8 or ISO-8859-1; kept undecoded when its escapes are broken and there is no plain
// name), else `filename`, quoted or not, percent escapes decoded when they make UTF-8. Parameters
// end at the next ";" outside quotes. nullopt when there is none or it is empty.
std::optional<QString> contentDispositionFileName(const QString& header);

// The name for a subscription from its response: the "Content-Disposition" file name, else the
// last path component of the address the response came from, each without ".yaml"/".yml",
// trimmed, cut to 30 characters, "Unnamed" when empty; without either, the subscription
// address's host (nullopt when it has none).
std::optional<QString> extractSubscriptionName(const std::optional<QString>& contentDisposition,
                                               const QUrl& responseUrl, const QUrl& subscriptionUrl);

} // namespace tarnwick::profiles
