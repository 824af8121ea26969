/*
 * Runs the subscription downloader against a local HTTP server, from the request to the stored
 * record and the profile file. Each test sets the server's answers by path, runs a download or a
 * usage refresh, and then looks at the record, the folder and the requests received. The rule
 * behind most of them is that a failed download has one clear error kind and leaves the earlier
 * profile in place, with no partial file beside it. The core's check is replaced by the fixture,
 * which notes what it was given and refuses when coreRefusal is set.
 */
#include "tests/menubar/profiles/subscriptions/SubscriptionFixture.h"

#include "common/files/AtomicFile.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionHttp.h"
#include "tests/support/ScopedLanguage.h"

#include <cerrno>
#include <cstring>

using namespace tarnwick;
using namespace tarnwick::profiles;
using namespace tarnwick::test;
using Answer = LocalHttpServer::Answer;
using Case = SubscriptionError::Case;

namespace {

class DownloadTest : public SubscriptionFixture {};

TEST_F(DownloadTest, StoredSubscriptionTakesUsageFiguresAndTheProvidersName) {
    // The file name comes in the extended form, percent-encoded UTF-8 after the charset, and loses
    // its .yaml ending before it becomes the subscription's name.
    server.setAnswer("/sub",
                     Answer{200,
                            {{"subscription-userinfo", "upload=100; download=200; total=1000; expire=900"},
                             {"Content-Disposition", "attachment; filename*=UTF-8''%E6%88%91%E7%9A%84.yaml"}},
                            kProfileYaml});
    // "My Subscription" counts as a name the user did not choose, so the provider's name may
    // replace it.
    const SubscriptionInfo info = storeRecord("My Subscription", server.url("/sub?token=abc"));

    runTask(downloader.downloadSubscription(info));

    const SubscriptionInfo* stored = store.find(info.id);
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->trafficInfo.has_value());
    EXPECT_EQ(stored->trafficInfo->Upload, 100);
    EXPECT_EQ(stored->trafficInfo->Download, 200);
    EXPECT_EQ(stored->trafficInfo->Total, 1000);
    EXPECT_EQ(stored->trafficInfo->Expire, 900);
    // The header has no reset field, and a missing figure reads as zero.
    EXPECT_EQ(stored->trafficInfo->Reset, 0);
    EXPECT_EQ(stored->name, QStringLiteral("我的"));
    EXPECT_EQ(TempDir::readFile(profilePath(info)), QByteArray(kProfileYaml));
    // The list holds one entry: the content was checked once, and it was the new content.
    EXPECT_EQ(validatedContents, QList<QByteArray>{kProfileYaml}) << "the core checks the new content";
    EXPECT_EQ(profileFolderEntries(), QStringList{info.profileFileName}) << "no download copy is left";

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    // The query is sent along, since providers often carry the access token there.
    EXPECT_EQ(server.requests()[0].target, "/sub?token=abc");
    EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("ClashMeta/2.3.4"));

    // An answer without figures clears them; a name the user chose stays.
    store.find(info.id)->name = "Office";
    // This answer names a file but has no usage header, so it tests both rules at once: the
    // figures go and the chosen name stays.
    server.setAnswer("/sub",
                     Answer{200, {{"Content-Disposition", "attachment; filename=other.yaml"}}, kProfileYaml});
    // The record is fetched again because info still has the old name and would not show the
    // user's choice.
    runTask(downloader.downloadSubscription(*store.find(info.id)));
    EXPECT_FALSE(store.find(info.id)->trafficInfo.has_value());
    EXPECT_EQ(store.find(info.id)->name, "Office");
}

TEST_F(DownloadTest, NamesStartingWithSubscriptionAreReplaced) {
    server.setAnswer(
        "/sub",
        Answer{200, {{"Content-Disposition", "attachment; filename=\"Work Proxy.yml\""}}, kProfileYaml});
    // The lower-case prefix with a number after it is also taken as a default name. The quoted
    // file name keeps its space and loses ".yml".
    const SubscriptionInfo info = storeRecord("subscription_1", server.url("/sub"));
    runTask(downloader.downloadSubscription(info));
    EXPECT_EQ(store.find(info.id)->name, "Work Proxy");
}

// Runs through the ways a download can be refused, against one subscription that already has a
// profile, and checks after each that the old file is untouched.
TEST_F(DownloadTest, RefusedDownloadsKeepTheEarlierProfile) {
    // The link is encoded as a whole, so it has to be decoded before it can be recognised as a
    // node list.
    const QByteArray base64Trojan = QByteArray("trojan://secret@hk.example:443?sni=hk.example#HK").toBase64();
    const QByteArray singBox = R"({"log":{},"inbounds":[],"outbounds":[{"type":"vless"}],"route":{}})";
    // No length, more than the limit: only the count stops it.
    Answer endless{200, {}, QByteArray(SubscriptionHttp::kMaxBodyBytes + 1024 * 1024, '#')};
    endless.sendLength = false;
    struct Refusal {
        const char* name;
        Answer answer;
        std::optional<QString> coreMessage;
        Case error;
        // A null payload means that the text is not compared, as for the broken transfer, where
        // the network library words the reason.
        QString payload;
    };
    // Only the row refused by the core sets a core message; in the others the downloader's own
    // checks must catch the problem. The 503 answer carries a good profile to show that the status
    // decides. The UTF-16 text needs its length, 18 bytes, because it contains zero bytes. The
    // oversized answer declares 40,000,000 bytes against a limit of 33,554,432. The deflate body
    // drops the four length bytes that qCompress puts in front, and its 24 MiB stay below the
    // limit, so the ratio is what refuses it.
    const Refusal refusals[] = {
        {"not found", Answer{404, {}, "no such subscription"}, {}, Case::downloadFailed, "HTTP 404"},
        {"server error", Answer{503, {}, kProfileYaml}, {}, Case::downloadFailed, "HTTP 503"},
        {"Base64 trojan link", Answer{200, {}, base64Trojan}, {}, Case::nodeSubscriptionDetected, ""},
        {"plain node links",
         Answer{200, {}, "vless://a@b:1\nvmess://c\n"},
         {},
         Case::nodeSubscriptionDetected,
         ""},
        {"sing-box JSON", Answer{200, {}, singBox}, {}, Case::singBoxFormatDetected, ""},
        {"login page",
         Answer{200, {}, "\n  <!DOCTYPE html>\n<html><body>Sign in</body></html>"},
         {},
         Case::webPageDetected,
         ""},
        {"empty body", Answer{200, {}, ""}, {}, Case::invalidConfiguration, "Empty content"},
        {"not UTF-8",
         Answer{200, {}, "port: 1\n# \xff\xfe\n"},
         {},
         Case::invalidConfiguration,
         "not UTF-8 text"},
        {"UTF-16 with its byte order mark",
         Answer{200, {}, QByteArray("\xff\xfep\0o\0r\0t\0:\0 \0\x31\0\n\0", 18)},
         {},
         Case::invalidConfiguration,
         "not UTF-8 text"},
        {"a key named twice",
         Answer{200, {}, QByteArray(kProfileYaml) + "secret: good-one\nallow-lan: false\nsecret: \"\"\n"},
         {},
         Case::invalidConfiguration,
         "key \"secret\" appears twice"},
        {"refused by the core", Answer{200, {}, kProfileYaml}, "proxy 0: unsupported type",
         Case::invalidConfiguration, "proxy 0: unsupported type"},
        {"broken transfer",
         Answer{.status = 200, .body = kProfileYaml, .cutAfter = 10},
         {},
         Case::networkError,
         {}},
        {"oversized body",
         Answer{.status = 200, .body = "port: 1\n", .declaredLength = 40'000'000},
         {},
         Case::downloadFailed,
         "Response larger than 32 MiB"},
        {"endless body", endless, {}, Case::downloadFailed, "Response larger than 32 MiB"},
        {"a compressed answer that unpacks to far more than it holds",
         Answer{
             200, {{"Content-Encoding", "deflate"}}, qCompress(QByteArray(24 * 1024 * 1024, 'a'), 9).mid(4)},
         {},
         Case::networkError,
         "Decompression failed: the answer unpacks to far more than it holds (a possible decompression "
         "bomb)"},
    };
    // The token in the address lets the loop check that error texts do not show it.
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub?token=secret-token"));
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        server.setAnswer("/sub", r.answer);
        // Set on every round, so that one row's core message does not carry over to the next.
        coreRefusal = r.coreMessage;
        const auto error = errorOf(downloader.downloadSubscription(info));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), r.error);
        if (!r.payload.isNull()) {
            EXPECT_EQ(error->payload(), r.payload);
        }
        // This text is shown to the user, and the address can contain the access token.
        EXPECT_FALSE(error->text().contains("secret-token"));
        // The text the fixture gave the profile before the first refusal.
        EXPECT_EQ(TempDir::readFile(profilePath(info)), QByteArray("old: true\n"));
        EXPECT_EQ(profileFolderEntries(), QStringList{info.profileFileName});
    }
    EXPECT_EQ(store.find(info.id)->name, "Office");
}

// The body goes to the sink as it arrives, never into the answer, so an answer that never ends
// is not held in memory up to the limit; a redirect's own body is not the profile's.
TEST_F(DownloadTest, TheBodyReachesTheSinkPieceByPiece) {
    // Numbered lines make each part of the body different, so a piece that is lost, repeated or
    // out of order shows up in the comparison.
    QByteArray body;
    for (int i = 0; body.size() < 4 * 1024 * 1024; ++i)
        body += "  - DOMAIN-SUFFIX,host" + QByteArray::number(i) + ".example,DIRECT\n";
    Answer plain{200, {}, body};
    plain.sendLength = false;
    server.setAnswer("/big", plain);
    // The redirect has a body of its own, which would appear at the front of received if it
    // reached the sink.
    server.setAnswer("/moved", Answer{302, {{"Location", "/big"}}, "redirect body"});
    SubscriptionHttp http(network);
    QByteArray received;
    int pieces = 0;
    // Holds references to received and pieces, so both have to outlive the exchange; runTask
    // returns only when that is over.
    SubscriptionHttp::BodySink sink = [&received, &pieces](const QByteArray& piece) {
        received += piece;
        ++pieces;
    };
    const SubscriptionResponse response =
        runTask(http.get(QUrl(server.url("/moved")), "ua", std::chrono::seconds(20), sink));
    EXPECT_EQ(response.status, 200);
    // With a sink given, the response keeps the status but not the body.
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(received, body);
    // One piece would mean that the 4 MiB had been gathered first and handed over at the end.
    EXPECT_GT(pieces, 1);

    // Past the limit the sink has had at most the limit, and the exchange fails.
    Answer endless{200, {}, QByteArray(SubscriptionHttp::kMaxBodyBytes + 1024 * 1024, '#')};
    endless.sendLength = false;
    server.setAnswer("/endless", endless);
    // The same sink is used again, so the first body has to go before the size is checked.
    received.clear();
    const auto error = errorOf(http.get(QUrl(server.url("/endless")), "ua", std::chrono::seconds(20), sink));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->payload(), "Response larger than 32 MiB");
    EXPECT_LE(received.size(), SubscriptionHttp::kMaxBodyBytes);
}

// A disk that fills while the body arrives: the download fails saying the disk is full, where,
// and the earlier profile stays, with no part of the new one left beside it. Another write
// failure gives its own reason; neither is called a network error.
TEST_F(DownloadTest, ABodyThatCannotBeWrittenKeepsTheEarlierProfile) {
    server.setAnswer("/sub", Answer{200, {}, kProfileYaml});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));
    {
        // The message is compared with English text, so the language is fixed for this block.
        ScopedLanguage english("en");
        // Fails the sync step with an I/O error, which is not a full disk and so has to give the
        // general save message with the system's reason at its end.
        files::ScopedWriteFault failing(files::ScopedWriteFault::Step::sync, EIO);
        const auto error = errorOf(downloader.downloadSubscription(info));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), Case::saveFailed);
        EXPECT_TRUE(error->text().startsWith("The subscription could not be saved: Cannot write "))
            << error->text().toStdString();
        EXPECT_TRUE(error->text().endsWith(QString::fromLocal8Bit(std::strerror(EIO))));
    }
    // Kept outside the block so that the fault is lifted before the folder and the files are
    // examined.
    std::optional<SubscriptionError> error;
    {
        // Without arguments the fault stands for a full disk, the ENOSPC looked for below.
        files::ScopedWriteFault full;
        error = errorOf(downloader.downloadSubscription(info));
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::saveFailed);
    EXPECT_TRUE(error->payload().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << error->payload().toStdString();
    // English is no longer forced here, so the shown text is compared with the localized string,
    // while the log text is expected in English.
    EXPECT_EQ(error->text(), i18n::localized("subscription.error.disk_full").arg(folder.profilesDirectory()));
    EXPECT_EQ(QString::fromStdString(error->logText()),
              "The disk is full: the subscription could not be saved in " + folder.profilesDirectory() + ".");
    EXPECT_EQ(TempDir::readFile(profilePath(info)), QByteArray("old: true\n"));
    EXPECT_EQ(profileFolderEntries(), QStringList{info.profileFileName});
    // Both failures come before the core is asked, so an incomplete file is never offered for
    // checking.
    EXPECT_TRUE(validatedContents.isEmpty());
}

TEST_F(DownloadTest, RefusedNewSubscriptionLeavesNoFile) {
    server.setAnswer("/sub", Answer{200, {}, kProfileYaml});
    coreRefusal = "yaml: line 3: did not find expected key";
    // Built by hand and not through storeRecord, so there is no earlier profile: after the refusal
    // the folder has to be empty.
    SubscriptionInfo info;
    info.id = QUuid::createUuid();
    info.name = "New";
    info.url = server.url("/sub");
    info.profileFileName = SubscriptionInfo::profileFileNameFor(info.id);

    const auto error = errorOf(downloader.downloadSubscription(info));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::invalidConfiguration);
    EXPECT_TRUE(profileFolderEntries().isEmpty());
}

TEST_F(DownloadTest, RedirectsStayOnHttp) {
    // The target is relative and has to be resolved against the address that was asked. The two
    // requests counted below are the original and the one redirect.
    server.setAnswer("/old", Answer{302, {{"Location", "/new"}}, {}});
    server.setAnswer("/new", Answer{200, {}, kProfileYaml});
    const SubscriptionInfo info = storeRecord("Office", server.url("/old"));
    runTask(downloader.downloadSubscription(info));
    EXPECT_EQ(TempDir::readFile(profilePath(info)), QByteArray(kProfileYaml));
    EXPECT_EQ(server.requests().size(), 2);

    // Each target is checked before it is followed, with the app's own reason.
    for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/sub", "gopher://x/"}) {
        SCOPED_TRACE(target);
        server.setAnswer("/old", Answer{302, {{"Location", target}}, {}});
        // Counted before the download, because the server keeps the requests of all rounds. One
        // more means that the first address was asked and the target was not followed.
        const qsizetype asked = server.requests().size();
        const auto error = errorOf(downloader.downloadSubscription(info));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), Case::networkError) << error->technicalDescription().toStdString();
        EXPECT_TRUE(error->payload().startsWith("Redirect to a non-HTTP address refused"))
            << error->payload().toStdString();
        EXPECT_EQ(server.requests().size(), asked + 1);
        // The profile from the successful redirect above is the earlier one now, and it stays.
        EXPECT_EQ(TempDir::readFile(profilePath(info)), QByteArray(kProfileYaml));
    }
}

TEST_F(DownloadTest, RedirectLoopIsTooManyRedirects) {
    // The two paths point at each other, one with 302 and one with 301, so the exchange ends only
    // at the redirect limit.
    server.setAnswer("/a", Answer{302, {{"Location", "/b"}}, {}});
    server.setAnswer("/b", Answer{301, {{"Location", "/a?token=secret-token"}}, {}});
    const SubscriptionInfo info = storeRecord("Office", server.url("/a"));

    const auto error = errorOf(downloader.downloadSubscription(info));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::networkError) << error->technicalDescription().toStdString();
    EXPECT_EQ(error->payload(), "Too many redirects");
    // The first request plus one for each redirect that was allowed.
    EXPECT_EQ(server.requests().size(), SubscriptionHttp::kMaxRedirects + 1);
    // A usage refresh meets the same loop but answers false where the download throws.
    EXPECT_EQ(runTask(downloader.fetchTrafficInfo(info.id)), false);
}

TEST_F(DownloadTest, StalledServerTimesOut) {
    // Both timeouts are cut to 300 ms so that the test does not wait for the normal ones.
    SubscriptionDownloader quick(
        store, validation(), network, "2.3.4",
        SubscriptionTimeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    // The fourth value is stall: the request is accepted and never answered.
    server.setAnswer("/sub", Answer{200, {}, {}, true});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));

    const auto error = errorOf(quick.downloadSubscription(info));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::networkError);
    EXPECT_EQ(runTask(quick.fetchTrafficInfo(info.id)), false);
}

TEST_F(DownloadTest, AStalledServerIsNeverGivenUpBeforeTheDeadline) {
    // A coarse timer may fire a few milliseconds before its interval: many short deadlines show
    // the exchange still lasts at least as long as its deadline.
    const auto deadline = std::chrono::milliseconds(100);
    SubscriptionDownloader quick(store, validation(), network, "2.3.4",
                                 SubscriptionTimeouts{deadline, deadline});
    server.setAnswer("/sub", Answer{200, {}, {}, true});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));
    // Ten rounds of 100 ms give an early timer several chances to show itself and cost about a
    // second.
    for (int round = 0; round < 10; ++round) {
        const auto started = std::chrono::steady_clock::now();
        const auto error = errorOf(quick.downloadSubscription(info));
        // Measured around the whole call on the steady clock, which changes to the system time do
        // not move.
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), Case::networkError);
        ASSERT_GE(took, deadline) << "round " << round;
    }
}

TEST_F(DownloadTest, TricklingServerMeetsTheDeadlineAndTheNextSubscriptionIsUpdated) {
    // One byte every 50 ms never lets a pause reach the deadline; the deadline counts from the request.
    const auto deadline = std::chrono::milliseconds(600);
    SubscriptionDownloader quick(store, validation(), network, "2.3.4",
                                 SubscriptionTimeouts{deadline, deadline});
    // Built on the quick downloader, so the update run uses the short deadline.
    SubscriptionManager quickManager(store, quick, bus, notices, clock);
    Answer trickle{200, {}, "port: 1\n"};
    // At 50 ms a byte the declared million bytes would take about 14 hours, while the 600 ms
    // deadline allows for about 12 bytes.
    trickle.declaredLength = 1'000'000;
    trickle.trickleEvery = std::chrono::milliseconds(50);
    server.setAnswer("/slow", trickle);
    server.setAnswer("/ok", Answer{200, {}, kProfileYaml});
    const SubscriptionInfo slow = storeRecord("Slow", server.url("/slow"));
    const SubscriptionInfo next = storeRecord("Next", server.url("/ok"));

    const auto started = std::chrono::steady_clock::now();
    // Ten seconds is the test's own limit. The run should be far quicker, so the check below asks
    // for less than five.
    runTask(quickManager.checkForUpdates(), std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // One notice, for the slow subscription: its failure must not end the run before the next one
    // is updated.
    ASSERT_EQ(notices.failures.size(), 1);
    EXPECT_EQ(notices.failures[0].first, "Slow");
    EXPECT_TRUE(notices.failures[0].second.contains("timed out")) << notices.failures[0].second.toStdString();
    EXPECT_EQ(TempDir::readFile(profilePath(slow)), QByteArray("old: true\n"));
    EXPECT_TRUE(store.find(next.id)->lastUpdated.has_value());
    EXPECT_EQ(TempDir::readFile(profilePath(next)), QByteArray(kProfileYaml));

    // Asked directly, the downloader gives the exact reason; the notice above is only searched for
    // "timed out".
    const auto error = errorOf(quick.downloadSubscription(slow));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::networkError);
    EXPECT_EQ(error->payload(), "The request timed out");
}

TEST_F(DownloadTest, AddressesThatAreNotHttpAreRefusedUnsent) {
    SubscriptionInfo info = storeRecord("Office", "ftp://127.0.0.1/sub");
    const auto error = errorOf(downloader.downloadSubscription(info));
    ASSERT_TRUE(error.has_value());
    // The scheme is checked before anything is sent, so this is an address error and not a network
    // error.
    EXPECT_EQ(error->errorCase(), Case::invalidURL);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloadTest, UsageRefreshKeepsFiguresWhenTheAnswerHasNone) {
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));
    // The header name is written in another case than in the download test, because HTTP header
    // names ignore case.
    server.setAnswer(
        "/sub", Answer{200, {{"Subscription-Userinfo", "upload=1; download=2; total=30; expire=0"}}, {}});

    EXPECT_TRUE(runTask(downloader.fetchTrafficInfo(info.id)));
    ASSERT_TRUE(store.find(info.id)->trafficInfo.has_value());
    EXPECT_EQ(store.find(info.id)->trafficInfo->Total, 30);
    // A refresh needs only the headers, so it asks with HEAD and does not fetch the profile.
    EXPECT_EQ(server.requests().last().method, "HEAD");
    EXPECT_EQ(server.requests().last().header("User-Agent"), QByteArray("ClashMeta/2.3.4"));
    // The file is read back and decoded, since the record in memory alone would not show that the
    // figures were saved.
    const QList<SubscriptionInfo> saved =
        SubscriptionStore::decode(TempDir::readFile(folder.subscriptionsFilePath()));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].trafficInfo, store.find(info.id)->trafficInfo) << "the figures are saved";

    // A missing header, an error status and figures that are all zero count alike as no figures.
    // Unlike a full download, which clears them, a refresh keeps the earlier ones, so the total
    // stays 30.
    for (const Answer& answer : {Answer{200, {}, {}}, Answer{404, {}, {}},
                                 Answer{200, {{"subscription-userinfo", "upload=0; total=0"}}, {}}}) {
        server.setAnswer("/sub", answer);
        EXPECT_FALSE(runTask(downloader.fetchTrafficInfo(info.id)));
        EXPECT_EQ(store.find(info.id)->trafficInfo->Total, 30);
    }
    // An id that is not in the store gives false and no exception.
    EXPECT_FALSE(runTask(downloader.fetchTrafficInfo(QUuid::createUuid())));
}

} // namespace
