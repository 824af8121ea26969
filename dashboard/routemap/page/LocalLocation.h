#pragma once
// Where the user is, as the route map asks for it: the city and two-letter country code of the
// machine's direct public address. The network monitor answers it in the program; until one is
// plugged in the answer is "unknown" and the map shows no local node.

#include <QString>

namespace tarnwick::routemap {

struct LocalLocation {
    QString city;        // empty: unknown
    QString countryCode; // empty: unknown
};

class LocalLocationSource {
public:
    virtual ~LocalLocationSource() = default;
    // Called each time the route map is shown; starts the lookup once.
    virtual void startMonitoring() {}
    virtual LocalLocation location() const = 0;
};

class UnknownLocalLocation final : public LocalLocationSource {
public:
    LocalLocation location() const override { return {}; }
    static UnknownLocalLocation& instance();
};

} // namespace tarnwick::routemap
