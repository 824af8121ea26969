/*
 * Keeps a list of rules in memory behind a read-write lock. addRule validates before it takes the
 * lock, so a refused rule never reaches the list, and the readers return copies that stay usable
 * after the lock is released.
 */
#include "menubar/profiles/rules/TemporaryRuleManager.h"

#include "menubar/foundation/Logger.h"
#include "menubar/profiles/rules/RuleInjectionError.h"
#include "menubar/profiles/rules/RuleText.h"

namespace tarnwick::profiles {

TemporaryRuleManager& TemporaryRuleManager::shared() {
    static TemporaryRuleManager manager;
    return manager;
}

void TemporaryRuleManager::addRule(const TemporaryRule& rule) {
    if (!isValidRuleDomain(rule.value))
        throw RuleInjectionError::invalidValue(rule.value);
    if (!isValidRuleField(rule.type))
        throw RuleInjectionError::invalidValue(rule.type);
    if (!isValidRuleField(rule.policy))
        throw RuleInjectionError::unknownPolicy(rule.policy);
    {
        // Lookup and append share one write lock, so two threads cannot both add the same rule.
        // Equality ignores createdAt: a repeat keeps the first entry and its time.
        QWriteLocker locker(&lock_);
        if (rules_.contains(rule))
            return;
        rules_.append(rule);
    }
    // Logged after the lock's scope has ended, so other threads do not wait for it.
    logDebug("Rule", "Rule added: - " + ruleText(rule.type, rule.value, rule.policy));
}

QList<TemporaryRule> TemporaryRuleManager::rules() const {
    QReadLocker locker(&lock_);
    return rules_;
}

QStringList TemporaryRuleManager::ruleTexts() const {
    QReadLocker locker(&lock_);
    QStringList texts;
    texts.reserve(rules_.size());
    for (const TemporaryRule& rule : rules_)
        texts.append(ruleText(rule.type, rule.value, rule.policy));
    return texts;
}

} // namespace tarnwick::profiles
