/*
 * Takes a web address from the clipboard and reduces addresses to their host or to a shorter root
 * domain. currentBrowserURL insists on http or https, while urlHost and rootDomain accept any
 * address in which QUrl finds a host. rootDomain works on the result of urlHost, so both keep the
 * letter case of the text where they can.
 */
#include "menubar/profiles/rules/BrowserAddress.h"

#include "common/i18n/Localization.h"

#include <QStringList>
#include <QUrl>

namespace tarnwick::profiles {

namespace {

// Longer clipboard texts are not taken for an address.
constexpr qsizetype kMaxAddressLength = 64 * 1024;

} // namespace

BrowserError::BrowserError(Case errorCase, const QString& description)
    : Error(errorCase == Case::scriptExecutionFailed ? ErrorCategory::RequestFailed : ErrorCategory::BadInput,
            description.toStdString())
    , case_(errorCase) {}

BrowserError BrowserError::scriptExecutionFailed(const QString& message) {
    return {Case::scriptExecutionFailed, message};
}

BrowserError BrowserError::noBrowserActive() {
    return {Case::noBrowserActive, i18n::localized("add_rule.error.no_browser")};
}

BrowserError BrowserError::noURLAvailable() {
    return {Case::noURLAvailable, i18n::localized("add_rule.error.no_url")};
}

BrowserError BrowserError::invalidURL() {
    return {Case::invalidURL, i18n::localized("add_rule.error.invalid_url")};
}

QString currentBrowserURL(const ClipboardText& clipboard) {
    const QString text = clipboard.text().trimmed();
    // Clipboard text that is no usable address is reported just like an empty clipboard. The
    // length is checked before any parsing.
    if (text.isEmpty() || text.size() > kMaxAddressLength)
        throw BrowserError::noBrowserActive();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        throw BrowserError::noBrowserActive();
    return text;
}

std::optional<QString> urlHost(const QString& address) {
    const QUrl url(address);
    // Text without a scheme, such as "example.com", parses as a path with no host and gives
    // nullopt.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // QUrl lower-cases the host; the text keeps what the user sees.
    qsizetype start = address.indexOf("://");
    if (start >= 0) {
        start += 3;
        qsizetype end = start;
        while (end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#')
            ++end;
        QString host = address.mid(start, end - start);
        host = host.mid(host.lastIndexOf('@') + 1);
        // The colons inside brackets belong to an IPv6 address, so it is cut at the bracket and
        // not at a colon: "[::1]:80" gives "::1".
        if (host.startsWith('[')) {
            host = host.mid(1, host.indexOf(']') - 1);
        } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
            host = host.left(colon);
        }
        // The hand-cut host counts only if it matches QUrl's apart from case; otherwise QUrl's
        // form is returned.
        if (host.compare(url.host(), Qt::CaseInsensitive) == 0)
            return host;
    }
    return url.host();
}

std::optional<QString> rootDomain(const QString& address) {
    const std::optional<QString> host = urlHost(address);
    if (!host)
        return std::nullopt;
    const QStringList labels = host->split('.', Qt::SkipEmptyParts);
    // A single label such as "localhost" has nothing to cut.
    if (labels.size() < 2)
        return host;
    static const QStringList twoPartSuffixes{"co.uk",  "co.jp",  "com.cn", "com.tw",
                                             "com.hk", "org.cn", "net.cn", "gov.cn"};
    const QString lower = host->toLower();
    qsizetype kept = 2;
    for (const QString& suffix : twoPartSuffixes) {
        if (lower.endsWith("." + suffix)) {
            if (labels.size() == 2)
                return host;
            kept = 3;
            break;
        }
    }
    return labels.mid(labels.size() - kept).join('.');
}

} // namespace tarnwick::profiles
