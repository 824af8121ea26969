#pragma once
// The address of the page the user is looking at, for a rule for that site, and the site's
// registrable domain. This desktop has no way to ask a browser for its current tab: the address
// is taken from the clipboard.

#include "common/error/Error.h"

#include <QString>

#include <optional>

namespace tarnwick::profiles {

class BrowserError : public Error {
public:
    enum class Case { scriptExecutionFailed, noBrowserActive, noURLAvailable, invalidURL };

    static BrowserError scriptExecutionFailed(const QString& message);
    static BrowserError noBrowserActive();
    static BrowserError noURLAvailable();
    static BrowserError invalidURL();

    Case errorCase() const noexcept { return case_; }

private:
    BrowserError(Case errorCase, const QString& description);

    Case case_;
};

// Where the address comes from; the app reads the desktop clipboard, tests give a text.
class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    virtual QString text() const = 0;
};

// The clipboard's text, trimmed, when it is one http or https address with a host; otherwise
// throws BrowserError(noBrowserActive).
QString currentBrowserURL(const ClipboardText& clipboard);

// The host of an address as written there (its case kept), or nullopt when it has none.
std::optional<QString> urlHost(const QString& address);

// The registrable domain of the address's host: the last two labels, or the last three under
// one of the two-part suffixes "co.uk", "co.jp", "com.cn", "com.tw", "com.hk", "org.cn",
// "net.cn", "gov.cn"; a host of one label comes back as it is. nullopt without a host.
std::optional<QString> rootDomain(const QString& address);

} // namespace tarnwick::profiles
