#pragma once
// Large control-API replies as fakecore renders them: a fakecore with a generated profile of
// 5,000 proxies in 100 groups (100,000 memberships) and 10,000 open connections; other sizes keep
// the shape (100 groups, each listing a fifth of the proxies).

#include <QByteArray>
#include <QString>

namespace tarnwick::bench {

struct CoreReplies {
    QString socketPath;     // the running fakecore, for end-to-end runs
    QByteArray group;       // GET "/group"
    QByteArray proxies;     // GET "/proxies", after delay tests gave most proxies a history
    QByteArray connections; // GET "/connections"
};

inline constexpr int kDefaultProxies = 5000;

// Starts a fakecore for `proxies` on first use and keeps it running until stopCore().
const CoreReplies& coreReplies(int proxies = kDefaultProxies);
// Stops the fakecores that coreReplies() started, if any; call before the event loop goes.
void stopCore();

} // namespace tarnwick::bench
