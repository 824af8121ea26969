/*
 * Checks how a browser address is taken from the clipboard and cut down to the domain a rule would
 * use. urlHost gives the host, rootDomain shortens it to its last two or three labels, and
 * currentBrowserURL accepts or refuses the clipboard text as a whole. The clipboard is passed in
 * as an interface, so these tests need no desktop.
 */
#include "menubar/profiles/rules/BrowserAddress.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick::profiles;

namespace {

class FixedClipboard final : public ClipboardText {
public:
    explicit FixedClipboard(QString text)
        : text_(std::move(text)) {}
    QString text() const override { return text_; }

private:
    QString text_;
};

TEST(RootDomain, KeepsTheRegistrableDomainOfTheHost) {
    struct Case {
        const char* name;
        const char* address;
        std::optional<QString> expected;
    };
    // Two labels are kept, or three when the last two form a known suffix such as co.uk. The
    // suffix is matched without regard to case, but the result keeps the case it had:
    // Shop.Example.CO.JP gives Example.CO.JP.
    const Case cases[] = {
        {"four labels under co.uk keep three", "https://www.bbc.co.uk/news", "bbc.co.uk"},
        {"three labels under co.uk stay", "https://bbc.co.uk/", "bbc.co.uk"},
        {"three labels under a plain top level keep two", "https://www.example.com/", "example.com"},
        {"one label comes back as it is", "http://localhost:8080/", "localhost"},
        {"five labels under com.cn keep three", "https://a.b.example.com.cn/", "example.com.cn"},
        {"mixed case is kept", "https://WWW.Example.COM/path", "Example.COM"},
        {"mixed-case two-part suffix", "https://Shop.Example.CO.JP/", "Example.CO.JP"},
        {"user info and port are not part of the host", "https://me:pw@Sub.Example.org:8443/x",
         "Example.org"},
        {"two labels stay", "https://example.net", "example.net"},
        {"no host", "file:///etc/hosts", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rootDomain(QString::fromUtf8(c.address)), c.expected);
    }
}

TEST(RootDomain, HostKeepsItsCaseAndLosesPortAndUserInfo) {
    EXPECT_EQ(urlHost("https://user@Docs.Example.com:8080/a"), QString("Docs.Example.com"));
    // The square brackets belong to the URL syntax, so they are not part of the host.
    EXPECT_EQ(urlHost("http://[::1]:8080/"), QString("::1"));
    EXPECT_EQ(urlHost("mailto:someone@example.com"), std::nullopt);
}

TEST(CurrentBrowserURL, TakesOnlyAnHttpAddressFromTheClipboard) {
    struct Case {
        const char* name;
        const char* clipboard;
        std::optional<QString> expected; // nullopt: "no browser"
    };
    // White space around the address is trimmed, but a line break inside it refuses the whole
    // text, so the first of two addresses is not picked out.
    const Case cases[] = {
        {"https address", "https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
        {"http address with spaces around", "  http://Example.org/ \n", "http://Example.org/"},
        {"other scheme", "ftp://example.com/file", std::nullopt},
        {"script address", "javascript:alert(1)", std::nullopt},
        {"no host", "https://", std::nullopt},
        {"words", "copied text, not an address", std::nullopt},
        {"two lines", "https://a.example\nhttps://b.example", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FixedClipboard clipboard(QString::fromUtf8(c.clipboard));
        if (c.expected) {
            EXPECT_EQ(currentBrowserURL(clipboard), *c.expected);
            continue;
        }
        try {
            currentBrowserURL(clipboard);
            // Reached only when nothing was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "an address was taken";
        } catch (const BrowserError& error) {
            EXPECT_EQ(error.errorCase(), BrowserError::Case::noBrowserActive);
            EXPECT_FALSE(error.description().empty());
        }
    }
}

TEST(CurrentBrowserURL, RefusesAnOversizedClipboard) {
    // 20 characters of address and 71,680 of path: well formed and with a host, so its size is the
    // one reason to refuse it.
    const FixedClipboard clipboard("https://example.com/" + QString(70 * 1024, 'a'));
    EXPECT_THROW(currentBrowserURL(clipboard), BrowserError);
}

} // namespace
