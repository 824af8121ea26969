#include "menubar/api/ProxyRepository.h"
#include "common/coreapi/ClashAPIError.h"
#include "menubar/api/CacheManager.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;
using namespace tarnwick::test;
using namespace std::chrono_literals;

TEST(CacheManagerTest, ExpiryTypesAndCounters) {
    async::ManualClock clock;
    CacheManager cache(clock);
    EXPECT_EQ(cache.get<int>("k"), std::nullopt);

    cache.set("k", QStringList{"a"}, 5.0);
    EXPECT_EQ(cache.get<int>("k"), std::nullopt) << "another type is a miss";
    EXPECT_EQ(cache.get<QStringList>("k"), QStringList{"a"}) << "and leaves the entry in place";
    clock.advance(5000ms);
    EXPECT_EQ(cache.get<QStringList>("k"), QStringList{"a"}) << "read exactly at its expiry: fresh";
    clock.advance(1ms);
    EXPECT_EQ(cache.get<QStringList>("k"), std::nullopt);
    cache.set("k", 1, 0.5);
    cache.set("k", 2, 10.0);
    // 1000 ms is past the first entry's 0.5 s but well inside the second's 10 s, so an expiry left
    // over from the first set would show as a miss.
    clock.advance(1000ms);
    EXPECT_EQ(cache.get<int>("k"), 2) << "set replaces the entry and its expiry";
    cache.remove("k");
    EXPECT_EQ(cache.get<int>("k"), std::nullopt);

    // The hits are the two list reads up to the expiry and the read of 2. The misses are the read
    // before any set, the wrong type, the expired entry and the removed one.
    EXPECT_EQ(cache.hitCount(), 3);
    EXPECT_EQ(cache.missCount(), 4);
}

namespace {

class ProxyRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.redirectAppFolders();
        route(
            okJson(R"({"proxies":{"HK":{"name":"HK","type":"Vmess","history":[{"time":"t","delay":80}]}}})"));
    }

    void route(const QByteArray& proxies) {
        server.route(
            "GET", "/group",
            okJson(R"({"proxies":[{"name":"G","type":"Selector","now":"HK","all":["HK"],"hidden":false}]})"));
        server.route("GET", "/proxies", proxies);
    }

    QList<ProxyGroup> read(bool cacheAllowed) {
        return runTask(
            repository.getProxyGroups(cacheAllowed ? GroupsRead::cacheAllowed : GroupsRead::fromCore), 10s);
    }
    int fetches() const { return server.count("GET", "/group"); }

    // The order of these members matters: the path needs dir, the server and the client need the
    // path, and the cache needs the clock. The initializer of listening starts the server before
    // the repository is built.
    TempDir dir;
    QString socketPath = dir.filePath("core.sock");
    CoreStandIn server{socketPath};
    const bool listening = server.listen();
    async::ManualClock clock;
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>(clock);
    ProxyRepository repository{std::make_shared<ClashAPIClient>(trayClientSettings(socketPath, "")), cache};
};

} // namespace

TEST_F(ProxyRepositoryTest, ServesFromTheCacheForFiveSeconds) {
    const QList<ProxyGroup> first = read(true);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(fetches(), 1);
    clock.advance(5000ms);
    EXPECT_EQ(read(true), first);
    EXPECT_EQ(fetches(), 1);
    clock.advance(1ms);
    EXPECT_EQ(read(true), first);
    EXPECT_EQ(fetches(), 2) << "expired";

    cache->remove(ProxyRepository::kProxyGroupsKey); // as the controller does after a selection
    read(true);
    EXPECT_EQ(fetches(), 3);

    // Two in a row, because the first leaves a fresh list in the cache that the second must still
    // ignore: 3 + 2 = 5.
    read(false);
    read(false);
    EXPECT_EQ(fetches(), 5) << "a forced read always fetches";
}

TEST_F(ProxyRepositoryTest, AForcedReadRefreshesAndAFailedOneKeepsTheCache) {
    read(true);
    route(okJson(R"({"proxies":{"HK":{"name":"HK","type":"Vmess","history":[{"time":"t","delay":99}]}}})"));
    const QList<ProxyGroup> refreshed = read(false);
    EXPECT_EQ(refreshed.first().nodeDelays->value("HK"), 99);
    EXPECT_EQ(read(true), refreshed) << "the forced read replaced the cached list";

    route(errorJson(500, "broken"));
    EXPECT_THROW(read(false), ClashAPIError);
    // The clock has stood still since the forced read, so 4000 ms is inside its five seconds and
    // the next 2000 ms make 6000, past them.
    clock.advance(4000ms);
    EXPECT_EQ(read(true), refreshed) << "the failure left the cached list in place";
    clock.advance(2000ms);
    EXPECT_THROW(read(true), ClashAPIError) << "until it expired";
}
