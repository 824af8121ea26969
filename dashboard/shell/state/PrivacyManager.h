#pragma once
// Privacy mode: a switch and one set of decoy values (own and proxy location with addresses, a
// configuration name, proxy, process and host names by index) that the screens show in place of
// the real ones while it is on. It never sees real data. Not kept across launches. Main thread
// only; the composition root makes one and passes it in.

#include "dashboard/shell/state/CityCoordinates.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick::dashboard {

struct DecoyLocation {
    QString country;
    QString city;
    QString ip;
    bool operator==(const DecoyLocation&) const = default;
};

struct DecoyCity {
    QString name;
    double latitude = 0;
    double longitude = 0;
};

class PrivacyManager : public QObject {
    Q_OBJECT
public:
    // A uniform random integer in [0, bound); the system's random source unless a test gives one.
    using RandomBelow = std::function<int(int bound)>;

    explicit PrivacyManager(RandomBelow random = {}, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    // Every store of true, repeated or not, draws a new decoy set; false keeps the last one.
    void setEnabled(bool enabled);
    void regenerate();

    const DecoyLocation& currentLocalIP() const { return localIP_; }
    const DecoyLocation& currentProxyIP() const { return proxyIP_; }
    const QString& currentConfigName() const { return configName_; }

    // The decoy own city with its coordinates; before the first switch-on a random row each time.
    DecoyCity localCityCoordinate() const;

    // Equal indexes give equal names until the next draw. Any index is taken modulo the pool, as
    // a non-negative remainder.
    QString fakeProxyName(int index) const;
    QString fakeProcessName(int index) const;
    QString fakeHostname(int index) const;

    static const QStringList& proxyNamePool();
    static const QStringList& processNamePool();
    static const QStringList& hostnamePool();
    static const QStringList& configNamePool();
    static const QList<DecoyLocation>& proxyLocationPool();

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    QStringList shuffled(const QStringList& pool) const;

    RandomBelow random_;
    bool enabled_ = false;
    DecoyLocation localIP_{QStringLiteral("CN"), QStringLiteral("Shanghai"), QStringLiteral("192.168.1.100")};
    DecoyLocation proxyIP_{QStringLiteral("US"), QStringLiteral("San Jose"), QStringLiteral("104.21.32.100")};
    QString configName_ = QStringLiteral("Default");
    QStringList shuffledProxyNames_;
    QStringList shuffledProcessNames_;
    QStringList shuffledHostnames_;
};

} // namespace tarnwick::dashboard
