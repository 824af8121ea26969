#pragma once
// The rules added for this run of the app only; the generator puts them in front of the
// profile's rules. Any thread.

#include <QDateTime>
#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

namespace tarnwick::profiles {

struct TemporaryRule {
    QString type; // "DOMAIN", "DOMAIN-SUFFIX", …
    QString value;
    QString policy;
    QDateTime createdAt;

    // The same rule whenever it was made.
    bool operator==(const TemporaryRule& other) const {
        return type == other.type && value == other.value && policy == other.policy;
    }
};

class TemporaryRuleManager {
public:
    TemporaryRuleManager() = default;
    TemporaryRuleManager(const TemporaryRuleManager&) = delete;
    TemporaryRuleManager& operator=(const TemporaryRuleManager&) = delete;

    // The app's list, kept in memory for the life of the process.
    static TemporaryRuleManager& shared();

    // Appends the rule unless the same rule is there already ("Rule added: - …" when it is
    // new). Throws RuleInjectionError (invalidValue, unknownPolicy) for a value that is not a
    // domain or a type or policy that would break the rule's fields.
    void addRule(const TemporaryRule& rule);

    QList<TemporaryRule> rules() const;
    // "TYPE,value,policy" of every rule, in the order added.
    QStringList ruleTexts() const;

private:
    mutable QReadWriteLock lock_;
    QList<TemporaryRule> rules_;
};

} // namespace tarnwick::profiles
