#pragma once
// What the sidebar's badge shows of the shared identity record: the name (the account's full
// name while none is stored), the identity code and the rank title by whole days since the first
// launch. Read afresh on each load; never writes the record.

#include "common/async/Clock.h"

#include <QString>

#include <functional>

namespace tarnwick {
class IdentitySettingsStore;
}

namespace tarnwick::dashboard::overview {

struct IdentityBadge {
    QString displayName;
    QString identityCode;
    QString rankTitle;
    bool operator==(const IdentityBadge&) const = default;
};

// 0–6 days "identity.rank.rookie", 7–29 "copilot", 30–89 "captain", 90–364 "senior", then "legend".
QString rankTitleKey(qint64 days);

class IdentityBadgeSource {
public:
    virtual ~IdentityBadgeSource() = default;
    virtual IdentityBadge load() = 0;
};

class StoreIdentityBadgeSource final : public IdentityBadgeSource {
public:
    using FullName = std::function<QString()>;
    StoreIdentityBadgeSource(IdentitySettingsStore& store, async::Clock& clock, FullName fullName);
    IdentityBadge load() override;

    // The account's full name: the password entry's comment up to its first comma.
    static QString accountFullName();

private:
    IdentitySettingsStore& store_;
    async::Clock& clock_;
    FullName fullName_;
};

} // namespace tarnwick::dashboard::overview
