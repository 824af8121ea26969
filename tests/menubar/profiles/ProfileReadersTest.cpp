/*
 * Checks two ways of reading a profile. parseProxyGroups loads it as YAML and returns the visible
 * groups, while proxyProviderNames works on the text itself and so misses some forms that YAML
 * allows. The line helpers tested near the end cut comments, quotes and indentation, and
 * parseProxyProviders adds the reading of the file. Problems give an empty result and a log line
 * instead of an exception, so a LogCapture is set up before the call it watches.
 */
#include "menubar/profiles/ProfileReaders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::profiles;
using tarnwick::test::LogCapture;
using tarnwick::test::TempDir;

namespace {

QStringList namesOf(const QList<api::ProxyGroup>& groups) {
    QStringList names;
    for (const api::ProxyGroup& group : groups)
        names.append(group.name);
    return names;
}

} // namespace

TEST(ProxyGroupReader, ReadsVisibleGroupsInProfileOrder) {
    const QString profile = R"(proxies: []
proxy-groups:
  - name: "'Auto'"
    type: url-test
    icon: https://example.com/a.png
  - name: Hidden
    type: select
    hidden: true
  - name: NotHidden
    hidden: "true"
  - name: 123
    type: select
  - name: Shown
    hidden: false
    icon: 5
)";
    LogCapture log;
    const QList<api::ProxyGroup> groups = parseProxyGroups(profile);
    // Two of five entries are left out: Hidden, and the one whose name is a number. NotHidden
    // stays because its "true" is quoted and so is text, not a boolean. The check must stop the
    // test, as the lines below index the list.
    ASSERT_EQ(namesOf(groups), (QStringList{"Auto", "NotHidden", "Shown"}));
    // The id keeps the quotes that are part of the YAML value, while the name has them removed.
    EXPECT_EQ(groups[0].id, "'Auto'");
    EXPECT_EQ(groups[0].type, "url-test");
    EXPECT_EQ(groups[0].icon, QString("https://example.com/a.png"));
    EXPECT_EQ(groups[0].now, QString(""));
    EXPECT_TRUE(groups[0].all.isEmpty());
    // A group without a type gets "Selector".
    EXPECT_EQ(groups[1].type, "Selector");
    // An icon that is not text counts as none, and the group itself is kept.
    EXPECT_EQ(groups[2].icon, std::nullopt);
    for (const api::ProxyGroup& group : groups) {
        EXPECT_FALSE(group.hidden);
        EXPECT_FALSE(group.nodeDelays);
        EXPECT_FALSE(group.fixed);
    }
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Parsed 3 proxy groups"));
}

TEST(ProxyGroupReader, MergeKeysAreResolvedLikeTheCoreDoes) {
    // The group has only a name of its own; type and icon can reach it only through the "<<"
    // merge.
    const QString profile = "base: &base {type: fallback, icon: i.png}\n"
                            "proxy-groups:\n  - <<: *base\n    name: Merged\n";
    const QList<api::ProxyGroup> groups = parseProxyGroups(profile);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].type, "fallback");
    EXPECT_EQ(groups[0].icon, QString("i.png"));
}

TEST(ProxyGroupReader, ProblemsGiveAnEmptyListWithTheirLine) {
    struct Case {
        const char* name;
        const char* profile;
        const char* line;
    };
    // One item that is not a mapping discards the whole list, including the valid group A before
    // it. Readable YAML of the wrong shape is logged at DEBUG; a syntax error, further down, at
    // ERROR.
    const Case cases[] = {
        {"no proxy-groups", "proxies: []\n", "<DEBUG> [Config] No proxy-groups"},
        {"groups not a list", "proxy-groups: {a: 1}\n", "<DEBUG> [Config] No proxy-groups"},
        {"a group that is not a mapping", "proxy-groups:\n  - name: A\n  - plain\n",
         "<DEBUG> [Config] No proxy-groups"},
        {"empty file", "", "<DEBUG> [Config] YAML parse failed"},
        {"list at the top", "- a\n", "<DEBUG> [Config] YAML parse failed"},
        {"a key that is not text", "1: a\nproxy-groups: []\n", "<DEBUG> [Config] YAML parse failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_TRUE(parseProxyGroups(c.profile).isEmpty());
        EXPECT_TRUE(log.contains(c.line)) << log.entries().join("\n").toStdString();
    }
    LogCapture log;
    EXPECT_TRUE(parseProxyGroups("proxy-groups: [\n").isEmpty());
    EXPECT_EQ(log.matching("<ERROR> [Config] YAML parse error: ").size(), 1);
    // A "<<" that merges no mapping is refused like any other YAML fault, wherever it stands.
    for (const char* profile : {"<<: 1\nproxy-groups:\n  - {name: A, type: select}\n",
                                "proxy-groups:\n  - name: A\n    <<: [{type: select}, x]\n"}) {
        SCOPED_TRACE(profile);
        LogCapture merge;
        EXPECT_TRUE(parseProxyGroups(profile).isEmpty());
        EXPECT_EQ(merge.matching("<ERROR> [Config] YAML parse error: map merge requires map").size(), 1)
            << merge.entries().join("\n").toStdString();
    }
    LogCapture none;
    EXPECT_TRUE(parseProxyGroups("proxy-groups: []\n").isEmpty());
    // An empty list is a valid answer and is logged as 0 groups, not as missing proxy-groups.
    EXPECT_TRUE(none.contains("<DEBUG> [Config] Parsed 0 proxy groups"));
}

TEST(ProviderReader, BlockAndFlowForms) {
    struct Case {
        const char* name;
        const char* text;
        QStringList names;
    };
    // Names are taken at an indent of exactly two spaces or one tab, so "type" at four spaces is
    // no name and a four-space block gives nothing. The next top-level key ends the block; a
    // comment, a list item or a line without a colon does not. In a flow mapping only keys with a
    // mapping as value count. The search for the key ignores case and does not go on after its
    // first mention.
    const Case cases[] = {
        {"two-space block",
         "proxy-providers:\n  a:\n    type: http\n    url: x\n  b:\n    type: file\nrules:\n  c:\n",
         {"a", "b"}},
        {"four-space block", "proxy-providers:\n    a:\n        type: http\nrules: []\n", {}},
        {"one tab", "proxy-providers:\n\ta:\n\t\ttype: http\n", {"a"}},
        {"quoted key with a comment",
         "proxy-providers:\n  'prov one': # the first\n    type: http\n",
         {"prov one"}},
        {"comments and list items at the top are passed over",
         "proxy-providers:\n# note\n  a:\n- item\nplain line\n  b:\nnext: 1\n  c:\n",
         {"a", "b"}},
        {"flow mapping", "proxy-providers: {a: {type: http}, \"my b\": {type: file}}\n", {"a", "my b"}},
        {"flow mapping without mapping values", "proxy-providers: {x: 1}\n", {}},
        {"flow keys lose inner spaces", "proxy-providers: { my  c : {type: http} }\n", {"myc"}},
        {"first mention wins, even in a comment", "# Proxy-Providers: below\nproxy-providers:\n  a:\n", {}},
        {"none", "proxies: []\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxyProviderNames(c.text), c.names);
    }
}

TEST(ProviderReader, LineHelpers) {
    EXPECT_EQ(stripLineComment("  a: 1 # note"), "  a: 1 ");
    EXPECT_EQ(stripLineComment("  a: 'x # y' # z"), "  a: 'x # y' ");
    EXPECT_EQ(stripLineComment("  a: \"it's\" # z"), "  a: \"it's\" ");
    // "#" starts a comment only after a blank and outside quotes, so a URL fragment stays. A line
    // that begins with "#" is returned whole.
    EXPECT_EQ(stripLineComment("  url: http://h/#frag"), "  url: http://h/#frag");
    EXPECT_EQ(stripLineComment("# whole line"), "# whole line");
    EXPECT_EQ(unquoteValue(" \"a b\" "), "a b");
    EXPECT_EQ(unquoteValue("'"), "");
    // Quotes are removed only as a matching pair; a single quote on its own, as above, gives empty
    // text.
    EXPECT_EQ(unquoteValue("'a\""), "'a\"");
    EXPECT_EQ(childKey("  - item:"), std::nullopt);
    EXPECT_EQ(childKey("  nocolon"), std::nullopt);
    // A blank followed by a tab is neither of the two accepted indents.
    EXPECT_EQ(childKey(" \tmixed:"), std::nullopt);
    EXPECT_EQ(childKey("  '':"), std::nullopt);
}

TEST(ProviderReader, ReadsTheFileAndLogsOnlyFoundNames) {
    TempDir tmp;
    const QString path = tmp.filePath("p.yaml");
    TempDir::writeFile(path, "proxy-providers:\n  one:\n    type: http\n");
    {
        LogCapture log;
        EXPECT_EQ(parseProxyProviders(path), QStringList{"one"});
        EXPECT_TRUE(log.contains("<DEBUG> [Config] Parsed 1 proxy-providers"));
    }
    {
        LogCapture log;
        EXPECT_TRUE(parseProxyProviders(tmp.filePath("missing.yaml")).isEmpty());
        // Comparing all entries shows that the failed read is the only line: no count of 0
        // providers follows it.
        EXPECT_EQ(log.entries(),
                  QStringList{"<DEBUG> [Config] Read file failed: " + tmp.filePath("missing.yaml")});
    }
    TempDir::writeFile(path, "proxy-providers:\n  one: \xff\n");
    // Text that is not UTF-8 is refused as a whole rather than returned with replacement
    // characters.
    EXPECT_EQ(readTextFile(path), std::nullopt);
}
