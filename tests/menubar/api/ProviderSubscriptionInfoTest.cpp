/*
 * Tests how a provider's subscription figures are read, written and shown: parsing the header
 * text, formatting byte counts, counting days to expiry and reset, and the JSON form. Most of it
 * runs from tables whose rows state one rule each, with a fixed current time passed to the day
 * counts. The last tests cover the reply that lists providers. There a plain decoder, built here
 * on the strict record reader, serves as the reference: both decoders get the same bytes and must
 * agree on the records or on the key path of the failure.
 */
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "common/coreapi/ProviderRecords.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <optional>

using namespace tarnwick;
using namespace tarnwick::api;

namespace {

// The largest 64-bit value is both the highest figure a header can carry and the day count that
// stands for "no expiry".
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Fills the fields in the order Upload, Download, Total, Expire, Reset and leaves the provider
// name unset, since header text does not carry one.
ProviderSubscriptionInfo figures(qint64 up, qint64 down, qint64 total, qint64 expire, qint64 reset = 0) {
    return {up, down, total, expire, reset, std::nullopt};
}

// Restores the locale settings a test changed.
class LocaleGuard {
public:
    LocaleGuard()
        : qt_(QLocale()) {
        // A null second argument only asks for the current setting. The answer is copied because a
        // later setlocale call may overwrite the text it points to.
        if (const char* c = std::setlocale(LC_NUMERIC, nullptr))
            c_ = c;
    }
    // Runs on each way out of the test, also after a failed assertion, so a German locale does not
    // leak into the tests that follow.
    ~LocaleGuard() {
        QLocale::setDefault(qt_);
        std::setlocale(LC_NUMERIC, c_.c_str());
    }

private:
    QLocale qt_;
    // Keeps this value if the query above returns null, so the destructor has a valid name to
    // restore.
    std::string c_ = "C";
};

// Carries over the five numbers and drops the provider name, for which the target gets no value
// here.
SubscriptionInfo shared(const ProviderSubscriptionInfo& info) {
    return {info.Upload, info.Download, info.Total, info.Expire, info.Reset};
}

// The same reply read plainly over Qt's parser with the strict record reader.
ProxyProviderInfo referenceProvider(json::JsonObjectReader& r) {
    // The order of the reads matters when a record has several faults: the first failing read
    // throws, and its key ends the reported path.
    ProxyProviderInfo p;
    p.name = r.required<QString>(QStringLiteral("name"));
    p.type = r.required<QString>(QStringLiteral("type"));
    p.vehicleType = r.optional<QString>(QStringLiteral("vehicleType")).value_or(QString());
    // The value is thrown away, but the read still checks the type: an object in updatedAt has to
    // fail at this key, as a row in the table below expects.
    r.optional<QString>(QStringLiteral("updatedAt"));
    // A missing or null subscriptionInfo gives an empty optional and is no error; a record that is
    // present must be complete.
    const std::optional<ProviderSubscriptionInfo> figures =
        r.optionalRecord(QStringLiteral("subscriptionInfo"), &ProviderSubscriptionInfo::decode);
    if (figures)
        p.subscriptionInfo = shared(*figures);
    return p;
}

ProxyProvidersResponse referenceProviders(json::JsonObjectReader& r) {
    // Missing and null both give an empty map. Anything else that is not an object fails at the
    // providers key.
    return {r.optionalMap(QStringLiteral("providers"), &referenceProvider)
                .value_or(QMap<QString, ProxyProviderInfo>())};
}

} // namespace

// Components are separated by semicolons and need exactly one equals sign. A figure that cannot be
// read becomes 0 without an error, and a header with no figure other than 0 gives nullopt.
TEST(ProviderSubscriptionInfoTest, ParseHeader) {
    struct Case {
        const char* name;
        QString header;
        std::optional<ProviderSubscriptionInfo> expected;
    };
    const Case cases[] = {
        {"all four figures", "upload=100; download=200; total=1000; expire=900",
         figures(100, 200, 1000, 900)},
        {"any letter case and spaces around keys and values", " Upload = 5 ;TOTAL=10", figures(5, 0, 10, 0)},
        {"tabs and no-break spaces are trimmed too", "\tupload\u00a0=\u20037", figures(7, 0, 0, 0)},
        {"a fraction or exponent reads as 0", "upload=1.5e9; total=10", figures(0, 0, 10, 0)},
        {"nothing after the equals sign", "upload=3; expire=", figures(3, 0, 0, 0)},
        {"only zeros and a reset", "upload=0; download=0; total=0; expire=0; reset=5", std::nullopt},
        {"a reset day alone", "reset_day=15", std::nullopt},
        {"the reset day is kept with other figures", "total=10; reset_day=15", figures(0, 0, 10, 0, 15)},
        {"a later component overwrites", "upload=10; upload=20", figures(20, 0, 0, 0)},
        {"two equals signs are ignored", "upload==10; total=1", figures(0, 0, 1, 0)},
        {"no equals sign is ignored", "upload; total=1", figures(0, 0, 1, 0)},
        {"a negative figure beside a positive one", "upload=-5; total=100", figures(-5, 0, 100, 0)},
        {"an explicit plus sign", "total=+42", figures(0, 0, 42, 0)},
        {"above 64 bits reads as 0", "upload=9223372036854775808; total=1", figures(0, 0, 1, 0)},
        {"the largest figure", "total=9223372036854775807", figures(0, 0, kMax, 0)},
        {"a space inside a value reads as 0", "upload=1 0; total=1", figures(0, 0, 1, 0)},
        {"a line break is not trimmed", "upload=5\n; total=1", figures(0, 0, 1, 0)},
        {"unknown keys are ignored", "foo=1; total=2", figures(0, 0, 2, 0)},
        {"the empty header", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProviderSubscriptionInfo::parseHeader(c.header), c.expected);
    }
}

// The text keeps three significant digits from KB upwards: 1.50, 10.0, 100. Plain bytes are
// written whole.
TEST(ProviderSubscriptionInfoTest, FormatBytesUsesAPointInEveryLocale) {
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // The unit is chosen before rounding: 1048575 bytes are 1023.999 KB, which prints as 1024 KB
    // and not as 1.00 MB. The largest value is just below 2^63, and 2^63 / 2^60 gives 8.00 EB. A
    // negative count stays in bytes.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10240, "10.0 KB"},
        {102400, "100 KB"},
        {1048575, "1024 KB"},
        {1073741824, "1.00 GB"},
        {5LL * 1024 * 1024 * 1024 * 1024 + 1024LL * 1024 * 1024 * 1024 / 2, "5.50 TB"},
        {kMax, "8.00 EB"},
        {-5, "-5 B"},
    };
    // Has to be made before the loop changes a locale, because it restores what it finds at this
    // point.
    const LocaleGuard guard;
    for (const char* locale : {"C", "de_DE"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // Qt sets the C library's locale from the environment, where a German one writes
        // "1,50" through printf. Where that locale is not installed only Qt's default changes.
        const char* const numeric = std::string(locale) == "C" ? "C" : "de_DE.UTF-8";
        // If the locale is not installed, setlocale returns null and changes nothing, so the "C"
        // set in the first round stays in force.
        std::setlocale(LC_NUMERIC, numeric);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bytes);
            EXPECT_EQ(ProviderSubscriptionInfo::formatBytes(c.bytes), QString::fromLatin1(c.text));
        }
    }
}

// Days are cut towards zero, so 23 hours ahead and an hour ago both give 0. An expiry of zero or
// less means there is none and gives the largest value.
TEST(ProviderSubscriptionInfoTest, DaysUntilExpiryCountsWholeCalendarDays) {
    const QDateTime now(QDate(2025, 3, 10), QTime(12, 0));
    const qint64 nowSecs = now.toSecsSinceEpoch();
    struct Case {
        const char* name;
        qint64 expire;
        qint64 days;
    };
    // addDays(-3) keeps noon on the wall clock. Where clocks went forward on 9 March 2025 that is
    // only 71 hours, yet it must count as -3, which dividing seconds by 86400 would miss. The last
    // row lies outside the calendar, so its expected value is the plain division.
    const Case cases[] = {
        {"no expiry", 0, kMax},
        {"a negative expiry is none", -1, kMax},
        {"a day and an hour ahead", nowSecs + 86400 + 3600, 1},
        {"23 hours ahead", nowSecs + 23 * 3600, 0},
        {"an hour ago", nowSecs - 3600, 0},
        {"exactly three days ago", now.addDays(-3).toSecsSinceEpoch(), -3},
        {"three days and an hour ago", now.addDays(-3).toSecsSinceEpoch() - 3600, -3},
        {"far beyond the calendar", kMax, (kMax - nowSecs) / 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(figures(0, 0, 1, c.expire).daysUntilExpiry(now), c.days);
    }
}

// A reset is either a day of the month, up to 31, or a moment in seconds since 1970. With 0 there
// is no reset and the answer is 0.
TEST(ProviderSubscriptionInfoTest, DaysUntilResetReadsSmallValuesAsADayOfTheMonth) {
    struct Case {
        const char* name;
        QDate today;
        qint64 reset;
        qint64 days;
    };
    // One hour later in the day than the noon used as the current time, so ten whole days have
    // passed by then.
    const qint64 inTenDays = QDateTime(QDate(2025, 3, 20), QTime(13, 0)).toSecsSinceEpoch();
    // From 15 March the next 15th is in April, 31 days on. A day the month does not have moves to
    // its last one: from 10 April to the 30th are 20 days, from 31 January to 28 February 28. The
    // value 1000 is too large for a day, so it is read as a moment in 1970, long past.
    const Case cases[] = {
        {"no reset", QDate(2025, 3, 10), 0, 0},
        {"later this month", QDate(2025, 3, 10), 15, 5},
        {"today's reset has happened: next month", QDate(2025, 3, 15), 15, 31},
        {"earlier in the month: next month", QDate(2025, 3, 20), 15, 26},
        {"the 31st in a 30-day month is its last day", QDate(2025, 4, 10), 31, 20},
        {"the 31st from the end of January goes to February's last day", QDate(2025, 1, 31), 31, 28},
        {"the 1st from New Year's Eve", QDate(2024, 12, 31), 1, 1},
        {"a moment ten days ahead", QDate(2025, 3, 10), inTenDays, 10},
        {"a moment in the past gives 0", QDate(2025, 3, 10), 1000, 0},
        {"a moment less than a day ahead gives 0", QDate(2025, 3, 10),
         QDateTime(QDate(2025, 3, 11), QTime(11, 0)).toSecsSinceEpoch(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime now(c.today, QTime(12, 0));
        EXPECT_EQ(figures(0, 0, 1, 0, c.reset).daysUntilReset(now), c.days);
    }
}

// Reset and the provider name may be missing when read. On writing, Reset appears as 0 while an
// unset name is left out.
TEST(ProviderSubscriptionInfoTest, JsonForm) {
    const ProviderSubscriptionInfo decoded =
        ProviderSubscriptionInfo::fromJson(R"({"Upload":1,"Download":2,"Total":3,"Expire":4})");
    EXPECT_EQ(decoded, figures(1, 2, 3, 4));
    const QJsonObject encoded = decoded.toJson();
    // QJsonObject keeps its keys sorted, hence Download first; the expected text depends on that
    // order.
    EXPECT_EQ(QJsonDocument(encoded).toJson(QJsonDocument::Compact),
              R"({"Download":2,"Expire":4,"Reset":0,"Total":3,"Upload":1})");

    ProviderSubscriptionInfo named = figures(1, 2, 3, 4, 9);
    named.providerName = "hk";
    // The round trip goes through indented text and covers the provider name and a Reset other
    // than 0.
    EXPECT_EQ(ProviderSubscriptionInfo::fromJson(QJsonDocument(named.toJson()).toJson()), named);

    // A null Reset reads like a missing one, although the four main figures have to be present as
    // numbers.
    EXPECT_EQ(
        ProviderSubscriptionInfo::fromJson(R"({"Upload":1,"Download":2,"Total":3,"Expire":4,"Reset":null})")
            .Reset,
        0);
    // Key names are case-sensitive, so the lower-case spelling of the header is refused here, and
    // a number given as text is not converted.
    for (const char* bad : {R"({"upload":1,"download":2,"total":3,"expire":4})",
                            R"({"Upload":1,"Download":2,"Total":3,"Expire":"4"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ProviderSubscriptionInfo::fromJson(bad), json::JsonDecodeError);
    }
}

TEST(ProviderSubscriptionInfoTest, ProviderRecords) {
    const ProxyProvidersResponse r = ProxyProvidersResponse::fromJsonWithoutNodes(R"({"providers":{
        "default":{"name":"default","type":"Proxy","vehicleType":"Compatible","updatedAt":"0001-01-01T00:00:00Z"},
        "sub":{"name":"sub","type":"Proxy","vehicleType":"HTTP","proxies":[],
               "subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}}}})");
    // Stops early on an empty map: value() would then return a default record, and the next check
    // would pass without having tested anything.
    ASSERT_FALSE(r.providers.isEmpty());
    EXPECT_FALSE(r.providers.value("default").subscriptionInfo.has_value());
    EXPECT_EQ(r.providers.value("sub").subscriptionInfo, shared(figures(1, 2, 3, 4)));

    // The core sends null before its configuration is loaded.
    EXPECT_TRUE(ProxyProvidersResponse::fromJsonWithoutNodes(R"({"providers":null})").providers.isEmpty());
    // Written as try and catch because the path is checked as well: the map key stands in
    // brackets, and the missing field ends the path.
    try {
        ProxyProvidersResponse::fromJsonWithoutNodes(R"({"providers":{"p":{"name":"p","type":"Proxy",
            "subscriptionInfo":{"Upload":1,"Download":2,"Expire":4}}}})");
        ADD_FAILURE() << "decoded without Total";
    } catch (const json::JsonDecodeError& e) {
        EXPECT_EQ(e.path(), R"(ProvidersResponse.providers["p"].subscriptionInfo.Total)");
    }
}

// The one-pass providers decoder keeps the rules of a plain decoder over Qt's parser:
// the same records, and the same failures at the same key path.
TEST(ProviderSubscriptionInfoTest, ProvidersReplyDecodesByTheSameStrictRules) {
    // Uses the same root name as the decoder under test, since that name begins each reported
    // path.
    const auto reference = [](const QByteArray& bytes) {
        return json::decodeRecord(bytes, QStringLiteral("ProvidersResponse"), &referenceProviders);
    };
    // From here on the name means this piece of JSON text and hides the helper function figures().
    const QByteArray figures = R"("subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4})";
    struct Case {
        const char* name;
        QByteArray body;
        const char* failsAt; // nullptr: decodes
    };
    // Integral doubles count as integers, so 1e3 reads as 1000 while 2.5 fails.
    // 18446744073709551616 is 2^64 and fits no 64-bit field. Node lists are skipped but still have
    // to be valid JSON, so the misspelt tru in one of them fails the whole reply, which is
    // reported at the root.
    const Case cases[] = {
        {"a full reply, node lists skipped",
         R"({"providers":{"sub":{"name":"sub","type":"Proxy","vehicleType":"HTTP","updatedAt":"2024-05-01T10:00:00Z",
            "proxies":[{"name":"a","history":[{"time":"t","delay":80}],"extra":{"x":[1.5,-2e3,null,true]}}],
            "testUrl":"https://example.com/\u00e9",)" +
             figures + R"(},
            "default":{"name":"default","type":"Proxy","vehicleType":"Compatible","proxies":[]}},"version":1})",
         nullptr},
        {"providers null", R"({"providers":null})", nullptr},
        {"providers missing", R"({})", nullptr},
        {"optional fields null",
         R"({"providers":{"p":{"name":"p","type":"Proxy","vehicleType":null,"updatedAt":null,"subscriptionInfo":null}}})",
         nullptr},
        {"Reset and providerName read, integral doubles accepted",
         R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":
            {"Upload":1e3,"Download":2.0,"Total":3,"Expire":4,"Reset":null,"providerName":"x"}}}})",
         nullptr},
        {"name missing", R"({"providers":{"p":{"type":"Proxy"}}})",
         R"(ProvidersResponse.providers["p"].name)"},
        {"type null", R"({"providers":{"p":{"name":"p","type":null}}})",
         R"(ProvidersResponse.providers["p"].type)"},
        {"vehicleType a number", R"({"providers":{"p":{"name":"p","type":"Proxy","vehicleType":1}}})",
         R"(ProvidersResponse.providers["p"].vehicleType)"},
        {"updatedAt an object", R"({"providers":{"p":{"name":"p","type":"Proxy","updatedAt":{}}}})",
         R"(ProvidersResponse.providers["p"].updatedAt)"},
        {"figures without Total",
         R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":{"Upload":1,"Download":2,"Expire":4}}}})",
         R"(ProvidersResponse.providers["p"].subscriptionInfo.Total)"},
        {"a figure as text",
         R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":{"Upload":"1","Download":2,"Total":3,"Expire":4}}}})",
         R"(ProvidersResponse.providers["p"].subscriptionInfo.Upload)"},
        {"a fraction",
         R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":{"Upload":1,"Download":2.5,"Total":3,"Expire":4}}}})",
         R"(ProvidersResponse.providers["p"].subscriptionInfo.Download)"},
        {"beyond 64 bits",
         R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":{"Upload":1,"Download":2,"Total":18446744073709551616,"Expire":4}}}})",
         R"(ProvidersResponse.providers["p"].subscriptionInfo.Total)"},
        {"Reset a boolean",
         R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4,"Reset":true}}}})",
         R"(ProvidersResponse.providers["p"].subscriptionInfo.Reset)"},
        {"figures a list", R"({"providers":{"p":{"name":"p","type":"Proxy","subscriptionInfo":[]}}})",
         R"(ProvidersResponse.providers["p"].subscriptionInfo)"},
        {"a provider that is text", R"({"providers":{"p":"p"}})", R"(ProvidersResponse.providers["p"])"},
        {"providers a list", R"({"providers":[]})", "ProvidersResponse.providers"},
        {"the reply a list", R"([])", "ProvidersResponse"},
        {"not JSON", "<html>", "ProvidersResponse"},
        {"empty", "", "ProvidersResponse"},
        {"text after the reply", R"({"providers":null} {})", "ProvidersResponse"},
        {"broken JSON in a skipped node list",
         R"({"providers":{"p":{"name":"p","type":"Proxy","proxies":[{"delay":tru}]}}})", "ProvidersResponse"},
        {"unclosed", R"({"providers":{"p":{"name":"p","type":"Proxy")", "ProvidersResponse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one of these two is filled: the records if the reference decodes the text, the
        // path if it throws.
        std::optional<ProxyProvidersResponse> expected;
        QString expectedPath;
        try {
            expected = reference(c.body);
        } catch (const json::JsonDecodeError& e) {
            expectedPath = e.path();
        }
        try {
            const ProxyProvidersResponse decoded = ProxyProvidersResponse::fromJsonWithoutNodes(c.body);
            // Success on one side only is a mismatch. The check stops the test here because the
            // next line reads the expected value, which would not exist.
            ASSERT_TRUE(expected.has_value())
                << "decoded, the reference failed at " << expectedPath.toStdString();
            EXPECT_EQ(decoded.providers, expected->providers);
        } catch (const json::JsonDecodeError& e) {
            // The same check the other way round: a failure is accepted only where the reference
            // failed too.
            ASSERT_FALSE(expected.has_value())
                << "failed at " << e.path().toStdString() << ": " << e.problem().toStdString();
            // Broken text is named at the root by both; everything else at the field.
            if (!e.problem().startsWith("not valid JSON")) {
                EXPECT_EQ(e.path(), expectedPath);
            }
        }
        // The table itself is checked against the reference.
        if (c.failsAt) {
            // Comparing the two decoders alone would not notice if both were wrong in the same
            // way, so the reference also has to match the path written in the table.
            EXPECT_EQ(expectedPath, QString(c.failsAt));
        } else {
            EXPECT_TRUE(expected.has_value()) << "the reference failed at " << expectedPath.toStdString();
        }
    }
    // An escape that JSON does not have, which Qt's parser lets through: refused, as by the
    // other replies' decoders, also where nothing reads the member.
    EXPECT_THROW(ProxyProvidersResponse::fromJsonWithoutNodes(
                     R"({"providers":{"p":{"name":"p","type":"Proxy","x":"\q"}}})"),
                 json::JsonDecodeError);
}
