#pragma once
// Seeded random "/group" and "/proxies" records for checking a group assembly against a plain
// rendering of its rules: quoted names (some cleaning to the same text), selections that chain
// and loop, empty and zero-delay histories, smart nodes in any letter case, hidden entries,
// GLOBAL with repeats, members the table lacks, equal names under separate copies of their
// text (the decoder pools texts; hand-built records do not), and groups that share the very
// member list of another group or node (the decoder shares equal lists).

#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

#include <optional>

namespace tarnwick::test {

template <typename GroupNode, typename ProxyNode, typename History> struct RandomGroupReplies {
    QList<GroupNode> groups;
    QMap<QString, ProxyNode> table;

    explicit RandomGroupReplies(quint32 seed, int nameCount = 80, int groupCount = 20) {
        QRandomGenerator rng(seed);
        QList<QString> names;
        for (int i = 0; i < nameCount; ++i) {
            const QString base = QStringLiteral("N%1").arg(i % (nameCount / 2));
            switch (rng.bounded(4)) {
            case 0:
                names.append(QLatin1Char('"') + base + QLatin1Char('"'));
                break;
            case 1:
                names.append(QLatin1Char('\'') + base + QLatin1Char('\''));
                break;
            default:
                names.append(base + (i < nameCount / 2 ? QString() : QStringLiteral("x")));
            }
        }
        names.append(QStringLiteral("GLOBAL"));
        // A pooled name, or now and then an equal text of its own.
        auto pick = [&]() {
            const QString& name = names.at(rng.bounded(names.size()));
            return rng.bounded(5) == 0 ? QString(name.constData(), name.size()) : name;
        };
        auto members = [&](int most) {
            QList<QString> out;
            const int n = rng.bounded(most + 1);
            for (int i = 0; i < n; ++i)
                out.append(rng.bounded(10) == 0 ? QStringLiteral("missing%1").arg(i) : pick());
            return out;
        };
        QList<QList<QString>> lists; // lists so far, for groups that share one
        static const char* const types[] = {"Shadowsocks", "Selector", "URLTest", "smart",
                                            "Smart",       "SMART",    "Direct"};
        for (const QString& name : names) {
            if (rng.bounded(5) == 0)
                continue;
            ProxyNode node;
            node.name = name;
            node.type = QString::fromLatin1(types[rng.bounded(7)]);
            if (rng.bounded(5) < 2)
                node.now = rng.bounded(6) == 0 ? QString() : pick();
            if (rng.bounded(3) == 0 || node.type != QLatin1String("Shadowsocks")) {
                node.all = !lists.isEmpty() && rng.bounded(4) == 0 ? lists.at(rng.bounded(lists.size()))
                                                                   : members(12);
                lists.append(*node.all);
            }
            switch (rng.bounded(4)) {
            case 0:
                break;
            case 1:
                node.history = QList<History>{};
                break;
            default: {
                QList<History> history;
                for (int i = rng.bounded(3); i >= 0; --i)
                    history.append(History{QStringLiteral("t%1").arg(i), qint64(rng.bounded(4)) * 100});
                node.history = history;
            }
            }
            if (rng.bounded(4) == 0)
                node.hidden = rng.bounded(2) == 0;
            if (rng.bounded(4) == 0)
                node.fixed = pick();
            // Now and then listed under a key other than its name.
            table.insert(rng.bounded(12) == 0 ? name + QStringLiteral("-key") : name, node);
        }
        if (rng.bounded(5) != 0) {
            ProxyNode global;
            global.name = QStringLiteral("GLOBAL");
            global.type = QStringLiteral("Selector");
            QList<QString> all = members(30);
            for (int i = 0; i < 4; ++i)
                all.append(names.at(rng.bounded(names.size())));
            global.all = all;
            table.insert(QStringLiteral("GLOBAL"), global);
        }
        for (int g = 0; g < groupCount; ++g) {
            GroupNode group;
            group.name = pick();
            group.type = QString::fromLatin1(types[rng.bounded(7)]);
            if (rng.bounded(3) != 0)
                group.now = pick();
            group.all =
                !lists.isEmpty() && rng.bounded(4) == 0 ? lists.at(rng.bounded(lists.size())) : members(20);
            lists.append(group.all);
            group.hidden = rng.bounded(5) == 0;
            if (rng.bounded(4) == 0)
                group.fixed = rng.bounded(3) == 0 ? QString() : pick();
            groups.append(group);
        }
    }
};

} // namespace tarnwick::test
