// The dashboard's command line as the tray app (or anyone) starts it. Input: the arguments after
// the program's name, separated by NUL.
#include "dashboard/launch/DashboardArguments.h"
#include "fuzz/support/FuzzSupport.h"

#include <QRegularExpression>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QStringList arguments{QStringLiteral("TarnwickDashboard")};
    for (const QByteArray& argument : fuzz::bytesOf(data, size).split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    const dashboard::DashboardArguments parsed = dashboard::parseDashboardArguments(arguments);
    if (parsed.language) {
        // Only a language tag gets through, never anything a file name or a path could use.
        static const QRegularExpression tag(QStringLiteral("^[A-Za-z0-9_-]{2,40}$"));
        fuzz::require(tag.match(*parsed.language).hasMatch(), "a language is a plain tag");
    }
    return 0;
}
