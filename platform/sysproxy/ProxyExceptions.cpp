/*
 * Filters the exception list in one pass, with a set to spot repeats and a list to keep the order,
 * which the set does not.
 */
#include "platform/sysproxy/ProxyExceptions.h"

#include <QSet>

namespace tarnwick::platform {

namespace {

bool isBlankOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isBlank(const QString& entry) {
    for (const QChar c : entry) {
        if (!isBlankOrTab(c))
            return false;
    }
    return true;
}

} // namespace

QStringList cleanProxyExceptions(const QStringList& exceptions) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& entry : exceptions) {
        // Entries are compared untrimmed, so "a" and " a" both stay.
        if (isBlank(entry) || seen.contains(entry))
            continue;
        seen.insert(entry);
        kept.append(entry);
    }
    return kept;
}

} // namespace tarnwick::platform
