#pragma once
// The small images of the statistics table's name column. The dashboard shell's icon service
// implements this; `BadgeTrafficIcons` draws plain stand-ins.

#include <QHash>
#include <QIcon>
#include <QString>

namespace tarnwick::dashboard::traffic {

class TrafficIconSource {
public:
    virtual ~TrafficIconSource() = default;
    virtual QIcon proxyIcon() = 0;
    virtual QIcon interfaceIcon() = 0;
    virtual QIcon hostnameIcon() = 0;
    // Never null: a generic program icon when nothing better is known.
    virtual QIcon iconForProcessName(const QString& name) = 0;
};

// Coloured 16-point badges (blue proxy, orange interface, green host) and the icon theme's entry
// for a process, looked up by name only: a name that is not a plain icon name (letters, digits,
// ".", "_", "-") is never looked up, so no name can reach a file path.
class BadgeTrafficIcons final : public TrafficIconSource {
public:
    QIcon proxyIcon() override;
    QIcon interfaceIcon() override;
    QIcon hostnameIcon() override;
    QIcon iconForProcessName(const QString& name) override;

    static bool isPlainIconName(const QString& name);

private:
    QHash<QString, QIcon> processIcons_;
    QIcon proxy_, interface_, hostname_, generic_;
};

} // namespace tarnwick::dashboard::traffic
