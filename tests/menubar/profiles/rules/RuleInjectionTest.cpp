/*
 * Checks that a new rule is put at the head of a profile's top-level rules list by editing the
 * text, leaving the rest as it was. ruleText joins the fields, ruleItemLine turns them into one
 * YAML list item, insertRuleLine finds the place for it, and injectRuleIntoProfile does the whole
 * job on a file and pauses the watcher. The first tests work on strings; the InjectTest ones use a
 * real file and also check that a refusal changes neither the file nor the watcher.
 */
#include "menubar/profiles/rules/RuleInjection.h"

#include "common/async/Clock.h"
#include "common/yaml/Parser.h"
#include "menubar/profiles/rules/RuleInjectionError.h"
#include "menubar/profiles/rules/RuleText.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::profiles;

namespace {

// A finished list item with its dash but no indentation, which insertRuleLine has to supply.
const QString kNew = QStringLiteral("- DOMAIN,new.example,DIRECT");

// The first rule of the top-level list, as the core would read it.
QString firstRule(const QByteArray& profile) {
    // Parsing the file again shows that the inserted line is valid YAML and truly belongs to the
    // top-level list, which a text search would not.
    const yaml::Node root = yaml::load(profile.toStdString());
    return QString::fromUtf8(root.at("rules").items().at(0).text());
}

// Whole texts are compared, so a lost comment, a changed line end or a reformatted neighbour fails
// the case too.
TEST(InsertRuleLine, PutsTheRuleFirstInTheTopLevelList) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // The new line copies the indentation of the first item, so four spaces before "- MATCH" give
    // four before the new rule. With no item to copy, it goes two columns deeper than the key:
    // "rules: []" at column 0 becomes "rules:" followed by "  - DOMAIN,...". The brackets go,
    // while a comment behind them stays on the key's line.
    const Case cases[] = {
        {"items indented under the key", "port: 1\nrules:\n  - MATCH,DIRECT\n",
         "port: 1\nrules:\n  - DOMAIN,new.example,DIRECT\n  - MATCH,DIRECT\n"},
        {"items at the key's own column", "rules:\n- MATCH,DIRECT\nmode: rule\n",
         "rules:\n- DOMAIN,new.example,DIRECT\n- MATCH,DIRECT\nmode: rule\n"},
        {"empty flow list", "port: 1\nrules: []\n", "port: 1\nrules:\n  - DOMAIN,new.example,DIRECT\n"},
        {"empty flow list with a comment", "rules: [ ] # none yet\n",
         "rules: # none yet\n  - DOMAIN,new.example,DIRECT\n"},
        {"key without a value", "rules:\nport: 1\n", "rules:\n  - DOMAIN,new.example,DIRECT\nport: 1\n"},
        {"comment after the key and before the items", "rules: # mine\n    # first\n    - MATCH,DIRECT\n",
         "rules: # mine\n    - DOMAIN,new.example,DIRECT\n    # first\n    - MATCH,DIRECT\n"},
        {"nested rules lines come before the top-level key",
         "rule-providers:\n  ads:\n    rules:\n      - a\nrules:\n  - MATCH,DIRECT\n",
         "rule-providers:\n  ads:\n    rules:\n      - a\nrules:\n  - DOMAIN,new.example,DIRECT\n  - "
         "MATCH,DIRECT\n"},
        {"whole document indented", "  port: 1\n  rules:\n    - MATCH,DIRECT\n",
         "  port: 1\n  rules:\n    - DOMAIN,new.example,DIRECT\n    - MATCH,DIRECT\n"},
        {"CRLF line ends", "rules:\r\n  - MATCH,DIRECT\r\n",
         "rules:\r\n  - DOMAIN,new.example,DIRECT\r\n  - MATCH,DIRECT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(insertRuleLine(kNew, QString::fromUtf8(c.before)), QString::fromUtf8(c.after));
        } catch (const RuleInjectionError& error) {
            // Caught here so that one refused case is reported under its name and the remaining
            // cases still run.
            ADD_FAILURE() << error.description();
        }
    }
}

TEST(InsertRuleLine, RefusesPlacesThatAreNotTheTopLevelList) {
    struct Case {
        const char* name;
        const char* profile;
        RuleInjectionError::Case error;
    };
    // rulesNotFound means that the top level has no "rules" key, even if the word appears deeper
    // down or inside a block scalar. invalidConfig means that the text does not parse, or that the
    // key is there but its value cannot take a block item line. An alias is refused as well,
    // because its items stand under another key.
    const Case cases[] = {
        {"no rules at all", "port: 7890\n", RuleInjectionError::Case::rulesNotFound},
        {"only a nested rules key", "rule-providers:\n  ads:\n    rules:\n      - a\n",
         RuleInjectionError::Case::rulesNotFound},
        {"rules text inside a block scalar", "description: |\n  rules:\n  rules\nport: 1\n",
         RuleInjectionError::Case::rulesNotFound},
        {"empty document", "# nothing here\n", RuleInjectionError::Case::rulesNotFound},
        {"top level is a list", "- rules\n", RuleInjectionError::Case::rulesNotFound},
        {"flow list with items", "rules: [MATCH, DIRECT]\n", RuleInjectionError::Case::invalidConfig},
        {"mapping", "rules:\n  a: b\n", RuleInjectionError::Case::invalidConfig},
        {"scalar", "rules: none\n", RuleInjectionError::Case::invalidConfig},
        {"alias of another list", "base: &b\n  - MATCH,DIRECT\nrules: *b\n",
         RuleInjectionError::Case::invalidConfig},
        {"flow document", "{rules: []}\n", RuleInjectionError::Case::invalidConfig},
        {"not YAML", "rules: [\n", RuleInjectionError::Case::invalidConfig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QString result = insertRuleLine(kNew, QString::fromUtf8(c.profile));
            ADD_FAILURE() << "inserted: " << result.toStdString();
        } catch (const RuleInjectionError& error) {
            EXPECT_EQ(error.errorCase(), c.error);
        }
    }
}

// Policy names come from the profile and may hold characters that YAML gives a meaning, so each
// has to come back from the parser exactly as it went in.
TEST(RuleItemLine, NoRuleTextCanAddYamlOfItsOwn) {
    const char* policies[] = {
        "Proxy",       "🇭🇰 香港 01", "HK: #1",  "a # comment", "x\": y", "'quoted'",      "- item",
        "{flow: map}", "[list]",     "&anchor", "*alias",      "!tag",   "key: value\\n",
    };
    // The last name holds a backslash followed by the letter n, not a line break; an escape added
    // carelessly on writing would change it on reading.
    for (const char* policy : policies) {
        SCOPED_TRACE(policy);
        const QString rule = ruleText("DOMAIN", "example.com", QString::fromUtf8(policy));
        const QString line = ruleItemLine(rule);
        EXPECT_FALSE(line.contains('\n'));
        // The line is loaded as a document of its own: anything but a list of one item would mean
        // that the name had added structure.
        const yaml::Node read = yaml::load(line.toStdString());
        ASSERT_TRUE(read.isSequence());
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(QString::fromStdString(read.items()[0].asString()), rule);
    }
    // A rule without special characters stays unquoted.
    EXPECT_EQ(ruleItemLine("DOMAIN-SUFFIX,example.com,Proxy"), "- DOMAIN-SUFFIX,example.com,Proxy");
}

// Gives each test a fresh profile file and a watcher that is not yet paused. No test here moves
// the manual clock, so the pause state they read does not depend on how long they take.
class InjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        path = temp.filePath("profiles/main.yaml");
        write(kProfile);
    }

    void write(const QByteArray& bytes) { test::TempDir::writeFile(path, bytes); }
    QByteArray read() const { return test::TempDir::readFile(path); }

    // Gives nullopt when the rule was written, otherwise the kind of refusal. With exact set the
    // rule type is DOMAIN, without it DOMAIN-SUFFIX. Exceptions of another type pass through and
    // fail the test.
    std::optional<RuleInjectionError::Case> inject(bool exact, const QString& value, const QString& policy) {
        try {
            injectRuleIntoProfile(exact, value, policy, path, watcher);
            return std::nullopt;
        } catch (const RuleInjectionError& error) {
            return error.errorCase();
        }
    }

    // Offers two policies of its own: the node hk-01 and the group "Proxy: main", whose colon and
    // space would turn an unquoted list item into a mapping.
    static constexpr const char* kProfile = "proxies:\n"
                                            "  - {name: hk-01, type: ss, server: a.example, port: 1}\n"
                                            "proxy-groups:\n"
                                            "  - name: 'Proxy: main'\n"
                                            "    type: select\n"
                                            "    proxies: [hk-01]\n"
                                            "rules:\n"
                                            "  - MATCH,DIRECT\n";

    // Declared first and so destroyed last: the folder outlives the watcher. The clock likewise
    // has to come before the watcher that is built on it.
    test::TempDir temp;
    async::ManualClock clock;
    ConfigFileWatcher watcher{clock};
    QString path;
};

TEST_F(InjectTest, WritesTheRuleFirstAndPausesTheWatcher) {
    ::chmod(QFile::encodeName(path).constData(), 0644);
    watcher.startWatching(path); // the selected profile is the watched file
    const test::LogCapture log;
    EXPECT_EQ(inject(false, "example.com", "hk-01"), std::nullopt);
    EXPECT_TRUE(log.contains("<INFO> [Rule] Rule injected: - DOMAIN-SUFFIX,example.com,hk-01"));
    EXPECT_EQ(firstRule(read()), "DOMAIN-SUFFIX,example.com,hk-01");
    EXPECT_TRUE(watcher.isPaused());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the profile keeps its permissions";

    // The second rule goes above the first, so the newest is matched first, and the quoted group
    // name has to survive the write.
    EXPECT_EQ(inject(true, "www.example.com", "Proxy: main"), std::nullopt);
    EXPECT_EQ(firstRule(read()), "DOMAIN,www.example.com,Proxy: main");
    const yaml::Node root = yaml::load(read().toStdString());
    // Two injected rules and the original one. MATCH has to stay last, because it catches
    // everything and rules below it would have no effect.
    EXPECT_EQ(root.at("rules").size(), 3u);
    EXPECT_EQ(root.at("rules").items()[2].text(), "MATCH,DIRECT");
}

TEST_F(InjectTest, BuiltInPoliciesAreAccepted) {
    // None of these names is a node or group in kProfile, so they are accepted without being
    // looked up there.
    for (const char* policy : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "GLOBAL"}) {
        SCOPED_TRACE(policy);
        EXPECT_EQ(inject(false, "example.com", policy), std::nullopt);
    }
}

TEST_F(InjectTest, RefusedInputLeavesTheFileAndTheWatcherAlone) {
    struct Case {
        const char* name;
        const char* value;
        const char* policy;
        RuleInjectionError::Case error;
    };
    // Commas separate the fields of a rule: "a.com,MATCH" would give DOMAIN,a.com,MATCH,DIRECT,
    // where MATCH stands in the policy's place. In the same way "DIRECT,no-resolve" would add a
    // field, but it is refused simply as a policy that does not exist.
    const Case cases[] = {
        {"comma in the domain", "a.com,MATCH", "DIRECT", RuleInjectionError::Case::invalidValue},
        {"line break in the domain", "a.com\n  - MATCH", "DIRECT", RuleInjectionError::Case::invalidValue},
        {"space in the domain", "a .com", "DIRECT", RuleInjectionError::Case::invalidValue},
        {"control character in the domain", "a\x01.com", "DIRECT", RuleInjectionError::Case::invalidValue},
        {"empty domain", "", "DIRECT", RuleInjectionError::Case::invalidValue},
        {"unknown policy", "a.com", "Nowhere", RuleInjectionError::Case::unknownPolicy},
        {"policy that would add a field", "a.com", "DIRECT,no-resolve",
         RuleInjectionError::Case::unknownPolicy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inject(true, QString::fromUtf8(c.value), QString::fromUtf8(c.policy)), c.error);
        // The profile is written once in SetUp, so it must still hold its first bytes after each
        // refusal.
        EXPECT_EQ(read(), QByteArray(kProfile));
        // The pause may only come after the checks; a refused rule that paused the watcher would
        // hide real changes to the file.
        EXPECT_FALSE(watcher.isPaused());
    }
}

TEST_F(InjectTest, ProfileProblemsAreReportedWithoutWriting) {
    struct Case {
        const char* name;
        QByteArray profile;
        RuleInjectionError::Case error;
    };
    // The domain and the built-in DIRECT are valid in each case, so the refusal has to come from
    // the profile. In the last one the bad bytes sit in a comment and the list itself is well
    // formed; it is still refused, as writing the decoded text back would change those bytes.
    const Case cases[] = {
        {"no rules", "proxies: []\n", RuleInjectionError::Case::rulesNotFound},
        {"rules only nested", "dns:\n  rules:\n    - x\n", RuleInjectionError::Case::rulesNotFound},
        {"rules as a flow list with items", "rules: [MATCH,DIRECT]\n",
         RuleInjectionError::Case::invalidConfig},
        {"not UTF-8", QByteArray("rules:\n  - MATCH,DIRECT # \xff\xfe\n"),
         RuleInjectionError::Case::writeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.profile);
        EXPECT_EQ(inject(true, "a.com", "DIRECT"), c.error);
        // Raw bytes are compared, which also covers the profile that is not valid UTF-8.
        EXPECT_EQ(read(), c.profile);
        EXPECT_FALSE(watcher.isPaused());
    }

    // A missing profile is reported and not created.
    QFile::remove(path);
    EXPECT_EQ(inject(true, "a.com", "DIRECT"), RuleInjectionError::Case::configFileNotFound);
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
