/*
 * Checks the in-memory list of temporary rules: they stay in the order they were added, a repeated
 * rule is dropped, and text that would break the comma-separated fields is refused with an
 * exception. The tests read the list back through rules() and ruleTexts(), and the log shows which
 * additions took effect.
 */
#include "menubar/profiles/rules/TemporaryRuleManager.h"

#include "menubar/profiles/rules/RuleInjectionError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::profiles;

namespace {

class TemporaryRulesTest : public ::testing::Test {
protected:
    void SetUp() override { temp.redirectAppFolders(); }
    test::TempDir temp;
    TemporaryRuleManager manager;
};

TEST_F(TemporaryRulesTest, KeepsRulesInOrderAndTheSameRuleOnce) {
    const test::LogCapture log;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    manager.addRule({"DOMAIN-SUFFIX", "example.com", "Proxy", t0});
    manager.addRule({"DOMAIN", "a.example.org", "DIRECT", t0});
    // The same type, domain and policy as the first rule and one minute later: the time does not
    // count when rules are compared, so this one is dropped. The next differs in its policy and is
    // kept.
    manager.addRule({"DOMAIN-SUFFIX", "example.com", "Proxy", t0.addSecs(60)});
    manager.addRule({"DOMAIN-SUFFIX", "example.com", "DIRECT", t0});

    EXPECT_EQ(manager.ruleTexts(),
              (QStringList{"DOMAIN-SUFFIX,example.com,Proxy", "DOMAIN,a.example.org,DIRECT",
                           "DOMAIN-SUFFIX,example.com,DIRECT"}));
    EXPECT_EQ(manager.rules().first().createdAt, t0) << "the first of two equal rules stays";
    // Three lines for four calls, as the dropped duplicate is not logged as added.
    EXPECT_EQ(log.matching("Rule added: "),
              (QStringList{"<DEBUG> [Rule] Rule added: - DOMAIN-SUFFIX,example.com,Proxy",
                           "<DEBUG> [Rule] Rule added: - DOMAIN,a.example.org,DIRECT",
                           "<DEBUG> [Rule] Rule added: - DOMAIN-SUFFIX,example.com,DIRECT"}));
}

TEST_F(TemporaryRulesTest, RefusesTextThatWouldBreakTheRuleFields) {
    struct Case {
        const char* name;
        TemporaryRule rule;
        RuleInjectionError::Case error;
    };
    // A bad type or domain gives invalidValue, a bad policy unknownPolicy. No profile is involved,
    // so the policy is judged by its text alone.
    const Case cases[] = {
        {"comma in the domain",
         {"DOMAIN", "a.com,MATCH", "DIRECT", {}},
         RuleInjectionError::Case::invalidValue},
        {"space in the domain", {"DOMAIN", "a .com", "DIRECT", {}}, RuleInjectionError::Case::invalidValue},
        {"empty domain", {"DOMAIN", "", "DIRECT", {}}, RuleInjectionError::Case::invalidValue},
        {"comma in the type", {"DOMAIN,x", "a.com", "DIRECT", {}}, RuleInjectionError::Case::invalidValue},
        {"comma in the policy",
         {"DOMAIN", "a.com", "DIRECT,no-resolve", {}},
         RuleInjectionError::Case::unknownPolicy},
        {"line break in the policy",
         {"DOMAIN", "a.com", "A\nB", {}},
         RuleInjectionError::Case::unknownPolicy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            manager.addRule(c.rule);
            ADD_FAILURE() << "the rule was taken";
        } catch (const RuleInjectionError& error) {
            EXPECT_EQ(error.errorCase(), c.error);
        }
    }
    // The check has to come before the rule is stored, or a refused rule would still be in the
    // list.
    EXPECT_TRUE(manager.rules().isEmpty());
}

} // namespace
