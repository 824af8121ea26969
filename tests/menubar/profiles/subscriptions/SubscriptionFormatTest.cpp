/*
 * Pins down how downloaded text is classified, how a subscription gets its name, which addresses
 * are accepted, and what errors and the user agent look like as text. Most tests walk a table of
 * cases and put the case name in the trace, so a failure points at its row. The functions are
 * called directly with strings and URLs, without a server or a store. Where a warning is part of
 * the behaviour, a log capture is opened after the table, so that the table's own calls don't
 * count.
 */
#include "menubar/profiles/subscriptions/SubscriptionFormat.h"
#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/profiles/subscriptions/SubscriptionHttp.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tarnwick::profiles;

namespace {

QString base64(const QByteArray& text) {
    return QString::fromLatin1(text.toBase64());
}

// Content counts as a node list in two ways: the whole text, trimmed, decodes from Base64 to text
// with links, or a line of the plain text begins with a link.
TEST(SubscriptionFormat, RecognisesNodeLinkLists) {
    const QByteArray links = "trojan://secret@node.example:443#HK\nvmess://eyJ2IjoiMiJ9\n";
    // Three copies make the text long enough to wrap: 57 bytes times 3 is 171, which is 228 Base64
    // characters.
    QString wrapped = base64(links + links + links);
    // The step is 77 because each inserted line break moves the rest by one. Breaks land at 76 and
    // 153, and the loop stops at 230, leaving three lines of 76 characters with no break at the
    // end.
    for (qsizetype i = 76; i < wrapped.size(); i += 77)
        wrapped.insert(i, '\n');

    struct Case {
        const char* name;
        QString content;
        bool nodes;
    };
    // Spaces around the Base64 text are accepted but breaks inside it are not, and decoding alone
    // is not enough: the result must hold links. In plain text the link has to start in the first
    // column, so an indented one inside a profile is ignored.
    const Case cases[] = {
        {"one-line Base64 of links", base64("trojan://secret@node.example:443#HK"), true},
        {"Base64 with spaces around", "\n  " + base64(links) + "  \n", true},
        {"Base64 split into lines does not decode", wrapped, false},
        {"link at the start", "ss://YWVzOnBhc3M@1.2.3.4:8388#a\n", true},
        {"link at the start of a later line", "port: 7890\nss://YWVzOnBhc3M@1.2.3.4:8388\n", true},
        {"indented link does not count", "port: 7890\n  ss://YWVzOnBhc3M@1.2.3.4:8388\n", false},
        {"Base64 of text without links", base64("port: 7890\nmode: rule\n"), false},
        {"Clash profile", "proxies:\n  - {name: a, type: trojan, server: x, port: 1}\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isNodeSubscription(c.content), c.nodes);
    }

    const tarnwick::test::LogCapture log;
    isNodeSubscription(base64("vmess://a\nss://b"));
    isNodeSubscription("port: 1\nvless://a\nss://b\n");
    EXPECT_EQ(log.entries(),
              (QStringList{"<WARN> [Subscription] Detected Base64 encoded node subscription",
                           "<WARN> [Subscription] Detected node subscription format (protocol: "
                           "vless://)"}));
}

TEST(SubscriptionFormat, RecognisesSingBoxJsonByTwoKeywords) {
    struct Case {
        const char* name;
        const char* content;
        bool singBox;
    };
    // The count decides. A type keyword is matched with its exact spelling, so "type": "vless"
    // with a space adds nothing, and that row stays at one keyword because of "outbounds". The
    // compact row reaches two through its type entries alone.
    const Case cases[] = {
        {"one keyword", R"({"outbounds": []})", false},
        {"two keywords", R"({"outbounds": [], "route": {}})", true},
        {"type keywords without spaces", R"( {"x":[{"type":"vless"},{"type":"urltest"}]})", true},
        {"type keyword with a space does not count", R"({"outbounds":[{"type": "vless"}]})", false},
        {"YAML block style", "outbounds: x\n\"route\": y\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSingBoxFormat(QString::fromUtf8(c.content)), c.singBox);
    }
    const tarnwick::test::LogCapture log;
    isSingBoxFormat(R"({"dns":{},"outbounds":[],"route":{}})");
    EXPECT_EQ(log.matching("sing-box").size(), 1);
    // Only the start is compared, up to the number of matches: dns, outbounds and route make 3.
    EXPECT_TRUE(
        log.entries().value(0).startsWith("<WARN> [Subscription] Detected sing-box JSON format (matched 3"));
}

// The header comes first, then the last part of the response path, then a host. The extension is
// removed and the name is cut to 30 characters.
TEST(SubscriptionFormat, NamesTheProfileFromTheResponse) {
    const QUrl subscription("https://sub.example.com/api/v1/client/subscribe?token=abc");
    struct Case {
        const char* name;
        std::optional<QString> disposition;
        QUrl responseUrl;
        std::optional<QString> expected;
    };
    // A header whose name is nothing but an extension gives "Unnamed"; it does not fall through to
    // the path, which would have given "subscribe". The broken escape row keeps its percent signs
    // because E6 88 is only the start of a three-byte UTF-8 character.
    const Case cases[] = {
        {"extended file name", "attachment; filename*=UTF-8''%E6%88%91%E7%9A%84.yaml", subscription,
         QStringLiteral("我的")},
        {"quoted file name", "attachment; filename=\"Work Proxy.yml\"", subscription, "Work Proxy"},
        {"file name case does not matter", "attachment; FILENAME=office.yaml", subscription, "office"},
        {"broken escape is kept undecoded", "attachment; filename*=UTF-8''a%E6%88", subscription, "a%E6%88"},
        {"long name is cut to 30 characters", "attachment; filename=\"" + QString(45, 'n') + ".yaml\"",
         subscription, QString(30, 'n')},
        {"only the extension", "attachment; filename=\".yaml\"", subscription, "Unnamed"},
        {"no header: last part of the path", std::nullopt, subscription, "subscribe"},
        {"no header and no path: the host", std::nullopt, QUrl("https://sub.example.com/"),
         "sub.example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractSubscriptionName(c.disposition, c.responseUrl, subscription), c.expected);
    }
    // The response address has the host h, but that alone gives no name: the subscription address
    // has no host here, and the result is empty.
    EXPECT_EQ(extractSubscriptionName(std::nullopt, QUrl("https://h/"), QUrl("file:///x")), std::nullopt);
}

// An extended name that decodes wins wherever it stands in the header. Otherwise the plain name is
// used, and only when there is none does an extended name with a broken escape come back as raw
// text.
TEST(SubscriptionFormat, ReadsTheFileNameParameterOfContentDisposition) {
    struct Case {
        const char* name;
        QString header;
        std::optional<QString> fileName;
    };
    // Parameters must be split with quotes in mind: a semicolon inside quotes belongs to the name,
    // and "filename=" inside another parameter's value is not a parameter. An unknown charset
    // differs from a broken escape, since without a plain name it gives nothing rather than the
    // raw text. In the Latin-1 row, A3 is the pound sign, while as UTF-8 that single byte would be
    // invalid.
    const Case cases[] = {
        {"extended name stops at the next parameter",
         "attachment; filename*=UTF-8''Premium%20Plan.yaml; size=244", "Premium Plan.yaml"},
        {"plain name stops at the next parameter", "attachment; filename=plan.yaml; size=244", "plan.yaml"},
        {"quoted name keeps its semicolon", "attachment; filename=\"a; b.yaml\"; size=3", "a; b.yaml"},
        {"quoted pair inside a quoted name", R"(attachment; filename="say \"hi\".yaml")", "say \"hi\".yaml"},
        {"extended name wins over a plain one before it",
         "attachment; filename=\"fallback.yaml\"; filename*=UTF-8''%E6%88%91.yaml",
         QStringLiteral("我.yaml")},
        {"extended name wins over a plain one after it",
         "attachment; filename*=utf-8'zh'%E6%88%91.yaml; filename=fallback.yaml", QStringLiteral("我.yaml")},
        {"Latin-1 charset", "attachment; filename*=ISO-8859-1'en'%A3%20rates.yaml",
         QStringLiteral("£ rates.yaml")},
        {"unknown charset falls back to the plain name",
         "attachment; filename*=KOI8-R''%F0; filename=plain.yaml", "plain.yaml"},
        {"unknown charset alone gives nothing", "attachment; filename*=KOI8-R''%F0", std::nullopt},
        {"broken escape falls back to the plain name",
         "attachment; filename*=UTF-8''a%E6%88; filename=b.yaml", "b.yaml"},
        {"broken escape alone is kept undecoded", "attachment; filename*=UTF-8''a%E6%88", "a%E6%88"},
        {"names and spaces around the equals sign", "INLINE ; FileName = spaced.yaml ; x=1", "spaced.yaml"},
        {"percent escapes in a plain name", "attachment; filename=%E6%88%91.yaml", QStringLiteral("我.yaml")},
        {"single quotes around a plain name", "attachment; filename='quoted.yaml'", "quoted.yaml"},
        {"another parameter that ends in filename", "attachment; xfilename=wrong.yaml", std::nullopt},
        {"a value that only mentions filename", "attachment; title=\"filename=wrong\"", std::nullopt},
        {"no file name", "attachment; size=244", std::nullopt},
        {"empty quoted name", "attachment; filename=\"\"", std::nullopt},
        {"unterminated quote takes the rest", "attachment; filename=\"open.yaml", "open.yaml"},
        {"empty header", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contentDispositionFileName(c.header), c.fileName);
    }
    // The name a subscription takes from it.
    EXPECT_EQ(extractSubscriptionName("attachment; filename*=UTF-8''Premium%20Plan.yaml; size=244",
                                      QUrl("https://a.example/x"), QUrl("https://a.example/x")),
              "Premium Plan");
    // A header without a file name is treated like no header, so the name comes from the path of
    // the response, not from that of the subscription.
    EXPECT_EQ(extractSubscriptionName("attachment; size=244", QUrl("https://a.example/sub/office.yaml"),
                                      QUrl("https://a.example/x")),
              "office");
}

TEST(SubscriptionFormat, CutsNamesByWhatTheUserSees) {
    // The flag is a pair of regional indicators, each stored as a surrogate pair. Cutting at 30
    // UTF-16 units would keep seven flags and half of an eighth; the expected 30 flags take 120
    // units.
    const QString flag = QStringLiteral("🇭🇰"); // one character, four UTF-16 units
    const QString name = extractSubscriptionName("attachment; filename=\"" + flag.repeated(31) + "\"",
                                                 QUrl("https://a.example/x"), QUrl("https://a.example/x"))
                             .value_or(QString());
    EXPECT_EQ(name, flag.repeated(30));
}

TEST(SubscriptionAddresses, OnlyHttpAndHttpsAreSubscriptions) {
    EXPECT_TRUE(subscriptionUrl("https://sub.example.com/a?b=c"));
    EXPECT_TRUE(subscriptionUrl("http://127.0.0.1:8080/x"));
    // Besides other schemes, the list has an address without a scheme and one without a host,
    // which must both be refused.
    for (const char* text : {"ftp://sub.example.com/a", "file:///etc/passwd", "sub.example.com/a", "https://",
                             "", "javascript:alert(1)"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(subscriptionUrl(QString::fromUtf8(text)));
    }
    // User name, password, query and fragment are dropped, as each can carry a secret; the port
    // and path stay, so the address can still be recognised.
    EXPECT_EQ(redactedUrl(QUrl("https://me:pw@sub.example.com:8443/api/sub?token=abc#x")),
              "https://sub.example.com:8443/api/sub");
}

TEST(SubscriptionError, CarriesItsCaseAndPayload) {
    const SubscriptionError error = SubscriptionError::downloadFailed("HTTP 404");
    EXPECT_EQ(error.errorCase(), SubscriptionError::Case::downloadFailed);
    EXPECT_TRUE(error.text().contains("HTTP 404"));
    // The technical form shows the payload in quotes and parentheses; a case without a payload is
    // its bare name.
    EXPECT_EQ(error.technicalDescription(), "downloadFailed(\"HTTP 404\")");
    EXPECT_EQ(SubscriptionError::subscriptionNotFound().technicalDescription(), "subscriptionNotFound");
    EXPECT_FALSE(SubscriptionError::nodeSubscriptionDetected().text().isEmpty());
}

TEST(SubscriptionUserAgent, IsClashMetaWithTheAppVersion) {
    EXPECT_EQ(SubscriptionDownloader::userAgent("2.3.4"), "ClashMeta/2.3.4");
    // An empty version falls back to 1.0, so the header never ends in a bare slash.
    EXPECT_EQ(SubscriptionDownloader::userAgent(""), "ClashMeta/1.0");
}

} // namespace
