/*
 * Decodes a small hand-written proxies reply, runs it through buildProxies and compares the whole
 * resulting list.
 */
#include "menubar/api/ProxyList.h"

#include <gtest/gtest.h>

using namespace tarnwick::api;

TEST(ProxyListTest, ProxiesWithChildren) {
    const QList<Proxy> proxies = buildProxies(ProxiesResponse::fromJson(R"({"proxies":{
        "G":{"name":"G","type":"Selector","now":"a","all":["a","missing"]},
        "E":{"name":"E","type":"Selector","all":[]},
        "a":{"name":"a","type":"Http","now":"ignored"}}})"));
    ASSERT_EQ(proxies.size(), 3);
    const Proxy child{"a", "a", "Http", QString("ignored"), std::nullopt};
    // An empty all gives an empty list, an absent one nullopt; G, E, a come back as E, G, a.
    EXPECT_EQ(proxies[0], (Proxy{"E", "E", "Selector", std::nullopt, QList<Proxy>{}}));
    EXPECT_EQ(proxies[1], (Proxy{"G", "G", "Selector", QString("a"), QList<Proxy>{child}}));
    EXPECT_EQ(proxies[2], (Proxy{"a", "a", "Http", QString("ignored"), std::nullopt}));
}
