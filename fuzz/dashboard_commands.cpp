// The dashboard's commands as the tray app receives them from the session bus: the notification's
// name and user info turned into a typed command, then the safety checks the tray app runs before
// carrying it out. Input, one item per line: the command ("switchConfig", or a full name when it
// holds a dot; "-" for no user info), then "key=T:value" entries with T one of s (text), b
// (Boolean), d (double), f (float), i, u, x, t, q, w, y (the D-Bus integer types), l (a list of
// texts split at ","), m (a map).
#include "fuzz/support/FuzzSupport.h"
#include "menubar/bridge/DashboardCommands.h"

#include <QVariantList>

using namespace tarnwick;

namespace {

QVariant valueOf(QChar type, const QString& text) {
    switch (type.unicode()) {
    case 's':
        return text;
    case 'b':
        return text == QLatin1String("true");
    case 'd':
        return text.toDouble();
    case 'f':
        return text.toFloat();
    case 'i':
        return text.toInt();
    case 'u':
        return text.toUInt();
    case 'x':
        return text.toLongLong();
    case 't':
        return text.toULongLong();
    case 'q':
        return QVariant::fromValue(text.toShort());
    case 'w':
        return QVariant::fromValue(text.toUShort());
    case 'y':
        return QVariant::fromValue(uchar(text.toUShort()));
    case 'l': {
        QVariantList list;
        for (const QString& item : text.split(QLatin1Char(',')))
            list.append(item);
        return list;
    }
    case 'm':
        return QVariantMap{{text, text}};
    default:
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines = QString::fromUtf8(fuzz::bytesOf(data, size)).split(QLatin1Char('\n'));
    QString name = lines.first();
    if (!name.contains(QLatin1Char('.')) && name != QLatin1String("-"))
        name.prepend(QStringLiteral("com.tarnwick.dashboard."));
    std::optional<QVariantMap> userInfo;
    if (lines.size() > 1 || name == QLatin1String("-")) {
        userInfo.emplace();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString& line = lines[i];
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0 || line.size() < eq + 3 || line[eq + 2] != QLatin1Char(':'))
                continue;
            userInfo->insert(line.left(eq), valueOf(line[eq + 1], line.mid(eq + 3)));
        }
    }

    const std::optional<bridge::DashboardCommand> command = bridge::readDashboardCommand(name, userInfo);
    if (!command)
        return 0;
    fuzz::require(!bridge::commandName(*command).isEmpty(), "every command has a name");
    bridge::refusalOf(*command);
    return 0;
}
