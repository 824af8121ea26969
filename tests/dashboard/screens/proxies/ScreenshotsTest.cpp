// The proxies page (groups with previews, one expanded; subscriptions), a group expanding
// (before, half-way, after), the providers page and the settings panel: each draws its content
// with its texts whole (pictures when asked for).
#include "tests/support/Screenshots.h"
#include "dashboard/screens/proxies/ProvidersPage.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/screens/proxies/ProxiesSettingsPopover.h"
#include "tests/dashboard/screens/proxies/ProxiesFixture.h"
#include "tests/support/ShownTexts.h"

#include <QApplication>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;

namespace {

// Builds groups with predictable nodes and turns widgets into checked pictures. The preferences,
// filters and services come from ProxiesFixture.
class ProxiesPictures : public test::ProxiesFixture {
protected:
    // Repeats after ten entries, so delayOf(13) is 380, the same as delayOf(3). Index 0 gives a
    // delay of 0.
    static qint64 delayOf(int i) {
        const qint64 table[] = {0, 45, 120, 380, 420, 650, 820, 1500, 95, 260};
        return table[i % 10];
    }
    static ProxyGroup group(QString name, QString type, int members, std::optional<QString> now) {
        ProxyGroup g;
        // The id copies the name before the next line moves it away. The other way round the id
        // would be taken from a moved-from string.
        g.id = name;
        g.name = std::move(name);
        g.type = std::move(type);
        QHash<QString, qint64> delays;
        QHash<QString, QString> types;
        for (int i = 0; i < members; ++i) {
            // Names alternate between the two scripts and are padded to two digits: i = 0 gives
            // "Tokyo 01" and i = 1 gives "香港 02".
            const QString node =
                QStringLiteral("%1 %2").arg(i % 2 ? "香港" : "Tokyo").arg(i + 1, 2, 10, QChar('0'));
            g.all.append(node);
            // Nodes 6, 12, 18 and so on get no entry at all, which is a different case from node
            // 1, whose entry holds 0.
            if (i % 6 != 5)
                delays.insert(node, delayOf(i));
            types.insert(node, i % 3 ? "Shadowsocks" : "Vmess");
        }
        g.nodeDelays = delays;
        g.nodeTypes = types;
        // Without a given node the first member is current. A group with no members has none,
        // where first() on the empty list would not be allowed.
        g.now = now ? now : (g.all.isEmpty() ? std::nullopt : std::optional<QString>(g.all.first()));
        return g;
    }
    // What the widget draws once shown and laid out: something, and every text of its own
    // widgets whole.
    static QImage shown(QWidget& widget, const QString& name) {
        // Showing the widget and running the pending events lets the layout settle before texts
        // are measured and the picture is taken.
        widget.show();
        QApplication::processEvents();
        test::expectTextsShownWhole(widget);
        const QImage image = widget.grab().toImage();
        EXPECT_TRUE(test::showsSomething(image)) << name.toStdString();
        EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
        return image;
    }
};

TEST_F(ProxiesPictures, EachPageAndThePanelDrawTheirContent) {
    proxiesPreferences->setShowNodePreview(true);
    proxiesPreferences->setShowFinalNode(true);
    proxiesPreferences->setColumnMode(2);
    ProxiesPage page(services({}));
    page.resize(930, 760);
    // The list mixes group types and sizes from 30 members down to none, so the empty group is
    // drawn as well.
    QList<ProxyGroup> groups = {
        group("Proxy", "Selector", 12, std::nullopt), group("Auto", "URLTest", 8, std::nullopt),
        group("Streaming", "Selector", 30, std::nullopt), group("Fallback", "Fallback", 5, std::nullopt),
        group("Empty", "Selector", 0, std::nullopt)};
    groups[0].finalNode = "Tokyo 01";
    // A real member of the group, its second node, so the current node is not simply the first one
    // here.
    groups[2].now = "香港 02";
    page.setProxyGroups(groups);
    page.toggleGroup(groups[0]);
    const QImage groupsShown = shown(page, "proxies-groups.png");

    // The page is switched through the shared filters object. The later comparison with
    // groupsShown proves that the switch changed what is drawn.
    filters->setProxiesCategory(ProxiesCategory::subscriptions);
    QList<ProxyNode> local;
    // Starting at delayOf(1) leaves out the zero: the four nodes get 45, 120, 380 and 420.
    for (int i = 0; i < 4; ++i) {
        ProxyNode node;
        node.name = QStringLiteral("Home %1").arg(i + 1);
        node.type = i % 2 ? "Socks5" : "Http";
        node.history = QList<DelayHistory>{{"t", delayOf(i + 1)}};
        local.append(node);
    }
    ProxyProviderInfo provider;
    provider.name = "Airport";
    provider.vehicleType = "HTTP";
    provider.updatedAt = QDateTime::currentDateTime().addSecs(-3 * 3600);
    // The amounts are 1 GiB, 0.5 GiB and 10 GiB in bytes. The extra 600 seconds keep the remaining
    // time above ten full days while the test runs.
    provider.subscriptionInfo =
        SubscriptionInfo{1073741824, 536870912, 10737418240,
                         QDateTime::currentDateTime().addDays(10).toSecsSinceEpoch() + 600};
    for (int i = 0; i < 20; ++i)
        provider.proxies.append(ProxyInfo{QStringLiteral("Node %1").arg(i + 1), "Trojan",
                                          QList<DelayHistory>{{"t", delayOf(i)}}});
    // A copy that differs in its name, in an expiry of 0 and in having the first 7 of the 20
    // nodes. The changes leave the first provider as it was.
    ProxyProviderInfo second = provider;
    second.name = "Backup";
    second.subscriptionInfo->expire = 0;
    second.proxies = second.proxies.mid(0, 7);
    page.setSubscriptionLists({provider, second}, local);
    page.toggleProvider(second);
    EXPECT_NE(shown(page, "proxies-subscriptions.png"), groupsShown);

    ProvidersPage providers({}, *filters);
    providers.resize(930, 500);
    QList<RuleProviderInfo> rules;
    // The fourth entry differs from the first only in its case.
    const QStringList behaviors = {"Domain", "IPCIDR", "Classical", "domain", "Domain"};
    for (int i = 0; i < 5; ++i) {
        RuleProviderInfo rule;
        rule.name = QStringLiteral("rules-%1").arg(i + 1);
        rule.ruleCount = i * 1250;
        rule.behavior = behaviors[i];
        rule.type = "Rule";
        rule.vehicleType = "HTTP";
        // The third rule set has no update time. The others lie 4000, 8000, 16000 and 20000
        // seconds back.
        if (i != 2)
            rule.updatedAt = QDateTime::currentDateTime().addSecs(-(i + 1) * 4000);
        rules.append(rule);
    }
    providers.setRuleProviders(rules);
    shown(providers, "providers-rules.png");

    ProxiesSettingsPopover popover(*proxiesPreferences);
    shown(popover, "proxies-settings-popover.png");
    // The check for whole texts would also pass on a panel with no text, so at least three have to
    // be found.
    EXPECT_GE(test::expectTextsShownWhole(popover), 3);
}

// Half-way through its expansion a card stands between its folded and its open height, and each
// step draws something else.
TEST_F(ProxiesPictures, AGroupExpandingDrawsEachStep) {
    proxiesPreferences->setShowNodePreview(true);
    proxiesPreferences->setColumnMode(2);
    ProxiesPage page(services({}));
    page.resize(930, 760);
    const QList<ProxyGroup> groups = {
        group("Proxy", "Selector", 30, std::nullopt), group("Auto", "URLTest", 8, std::nullopt),
        group("Streaming", "Selector", 20, std::nullopt), group("Fallback", "Fallback", 5, std::nullopt),
        group("Media", "Selector", 12, std::nullopt)};
    page.setProxyGroups(groups);
    const QImage before = shown(page, "proxies-expand-before.png");
    ProxyGroupCard* card = page.groupCard("Proxy");
    ASSERT_NE(card, nullptr);
    // Read before the toggle, as the height starts to change with the animation.
    const int folded = card->height();
    page.toggleGroup(groups[0]);
    ASSERT_TRUE(card->isAnimating());
    // Paused first, because shown() runs the event loop and a running animation would move on past
    // the middle before the picture is taken.
    card->expansionAnimation()->pause();
    card->expansionAnimation()->setCurrentTime(ProxiesPage::kToggleAnimationMs / 2);
    const QImage mid = shown(page, "proxies-expand-mid.png");
    // Read after shown(), when the layout has taken up the half-way height, and before
    // finishAnimations brings the card to its open one.
    const int halfway = card->height();
    page.finishAnimations();
    const QImage after = shown(page, "proxies-expand-after.png");
    EXPECT_LT(folded, halfway);
    EXPECT_LT(halfway, card->height());
    EXPECT_NE(before, mid);
    EXPECT_NE(mid, after);
}

} // namespace
