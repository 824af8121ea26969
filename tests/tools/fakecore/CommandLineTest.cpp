/*
 * Checks how arguments and environment variables combine into a CommandLine. The local parse()
 * supplies both, with an empty environment by default, so results do not depend on the shell that
 * runs the tests.
 */
#include "tools/fakecore/CommandLine.h"
#include "tools/fakecore/FakeCoreError.h"

#include <gtest/gtest.h>

#include <map>

using namespace tarnwick::fakecore;

namespace {
CommandLine parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return CommandLine::parse(args, [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}
} // namespace

TEST(FakeCoreCommandLine, CoreArgumentsInEveryGoSpelling) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // All rows must give the same result. The last one shows that unknown flags, with or without a
    // value, are skipped without ending the parse or swallowing a known flag.
    const Case cases[] = {
        {"separate values", {"-d", "/w", "-ext-ctl-unix", "/s.sock", "-f", "/w/c.yaml"}},
        {"double dashes", {"--d", "/w", "--ext-ctl-unix", "/s.sock", "--f", "/w/c.yaml"}},
        {"equals signs", {"-d=/w", "-ext-ctl-unix=/s.sock", "--f=/w/c.yaml"}},
        {"unknown flags in between",
         {"-d", "/w", "-m", "-foo", "bar", "-ext-ctl-unix", "/s.sock", "--baz=1", "-f", "/w/c.yaml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.homeDir, "/w");
        EXPECT_EQ(cl.controllerUnix, "/s.sock");
        EXPECT_EQ(cl.configFile, "/w/c.yaml");
        EXPECT_FALSE(cl.test);
    }
}

TEST(FakeCoreCommandLine, ValidationRunAndFallbacks) {
    // "-t" takes no value, so the "-f" after it must still be read as a flag.
    const CommandLine cl = parse({"-d", "/w", "-t", "-f", "/c.yaml"});
    EXPECT_TRUE(cl.test);
    EXPECT_EQ(cl.configFile, "/c.yaml");

    const CommandLine env = parse({}, {{"CLASH_HOME_DIR", "/home"}, {"CLASH_OVERRIDE_SECRET", "s"}});
    EXPECT_EQ(env.homeDir, "/home");
    EXPECT_EQ(env.secret, "s");
    // A secret given as a flag wins over the environment.
    EXPECT_EQ(parse({"-secret", "flag"}, {{"CLASH_OVERRIDE_SECRET", "env"}}).secret, "flag");
}

// A known flag at the end of the list throws instead of leaving its field empty.
TEST(FakeCoreCommandLine, KnownFlagWithoutValueIsRefused) {
    EXPECT_THROW(parse({"-d", "/w", "-f"}), FakeCoreError);
}
