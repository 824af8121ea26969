#pragma once
// The "/connections" reply a second later, made from one the core sent: every counter grown and
// every n-th connection replaced by a new one (a new id), as a core with busy connections and a
// little churn answers from one poll to the next.

#include <QByteArray>

namespace tarnwick::bench {

QByteArray laterConnectionsReply(const QByteArray& reply, int replaceEvery);

} // namespace tarnwick::bench
