// Subscriptions checked by a real core process (fakecore in the core's place).
#include "tests/menubar/profiles/subscriptions/SubscriptionFixture.h"

#include "menubar/profiles/ConfigValidator.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>

using namespace tarnwick;
using namespace tarnwick::profiles;
using namespace tarnwick::test;
using Answer = LocalHttpServer::Answer;

namespace {

// Puts ConfigValidator and a linked core executable behind the downloader, so that a profile is
// accepted or refused by a separate process.
class CoreCheckTest : public SubscriptionFixture {
protected:
    void SetUp() override {
        SubscriptionFixture::SetUp();
        ASSERT_TRUE(QFile::link(fakecore::FakeCoreProcess::defaultExecutable(), folder.corePath()));
    }

    ConfigValidator validator{folder};
    // The lambda uses validator through this, and the manager below takes this downloader, so the
    // three members have to stay in this order.
    SubscriptionDownloader checked{
        store, [this](QString path) { return validator.validate(std::move(path)); }, network, "2.3.4"};
    SubscriptionManager checkedManager{store, checked, bus, notices, clock};
};

TEST_F(CoreCheckTest, ProfileTheCoreRefusesIsNotAdded) {
    // Group G names "nope", which is neither a proxy nor a group here. The YAML itself is valid,
    // so the refusal comes from the core's check.
    server.setAnswer(
        "/sub",
        Answer{200, {}, "mixed-port: 7890\nproxy-groups:\n  - {name: G, type: select, proxies: [nope]}\n"});
    const auto error = errorOf(checkedManager.addSubscription("x", server.url("/sub"), 0));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), SubscriptionError::Case::invalidConfiguration);
    EXPECT_EQ(error->payload(), "proxy group[0]: G: 'nope' not found");
    // A refused subscription leaves neither a record nor a file behind.
    EXPECT_TRUE(store.subscriptions().isEmpty());
    EXPECT_TRUE(profileFolderEntries().isEmpty());
}

TEST_F(CoreCheckTest, ProfileTheCoreAcceptsIsAdded) {
    server.setAnswer("/sub", Answer{200, {}, kProfileYaml});
    const SubscriptionInfo added = runTask(checkedManager.addSubscription("x", server.url("/sub"), 0));
    // The folder holds the profile under its recorded name and no leftover download.
    EXPECT_EQ(profileFolderEntries(), QStringList{added.profileFileName});
    EXPECT_EQ(store.subscriptions().size(), 1);
}

} // namespace
