/*
 * Checks how environment variables turn into a Behaviour. The tests go through read(), which
 * passes fromEnvironment a lookup over a small map instead of the real process environment, so a
 * test sees only the variables it lists. Absent variables must give the defaults, well-formed ones
 * their parsed values, and malformed ones a FakeCoreError.
 */
#include "tools/fakecore/Behaviour.h"
#include "tools/fakecore/FakeCoreError.h"

#include <gtest/gtest.h>

#include <map>

using namespace tarnwick::fakecore;

namespace {
// An absent name yields nullopt, which keeps "not set" distinct from "set to an empty string".
Behaviour read(const std::map<std::string, std::string>& env) {
    return Behaviour::fromEnvironment([&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}
} // namespace

TEST(FakeCoreBehaviour, DefaultsImitateACalmCore) {
    const Behaviour b = read({});
    EXPECT_EQ(b.seed, 1u);
    EXPECT_EQ(b.tickMs, 1000);
    EXPECT_EQ(b.version, "v1.19.2");
    EXPECT_FALSE(b.laterShape);
    EXPECT_FALSE(b.checkSecret);
    EXPECT_EQ(b.split, Behaviour::Split::None);
    EXPECT_FALSE(b.closeAfterBytes);
    // Without a list of paths, misbehaviour applies everywhere; a list narrows it.
    EXPECT_TRUE(b.misbehavesOn("/anything"));
}

TEST(FakeCoreBehaviour, VariablesAreRead) {
    const Behaviour b = read({{"FAKECORE_SEED", "42"},
                              {"FAKECORE_CONNECTIONS", "20000"},
                              {"FAKECORE_SHAPE", "later"},
                              {"FAKECORE_DEAD_PROXIES", "hk-01, jp-01,"},
                              {"FAKECORE_STATUS", "/version=503; /proxies/a=b=404"},
                              {"FAKECORE_SPLIT_WRITES", "head"},
                              {"FAKECORE_CLOSE_AFTER", "0"},
                              {"FAKECORE_MISBEHAVE_PATHS", "/proxies,/group"},
                              {"FAKECORE_LOOSE_WIRE", "9"}});
    EXPECT_EQ(b.seed, 42u);
    EXPECT_EQ(b.connections, 20000);
    EXPECT_TRUE(b.laterShape);
    // The space after the comma is trimmed and the trailing comma adds no empty name.
    EXPECT_EQ(b.deadProxies, (std::set<std::string>{"hk-01", "jp-01"}));
    EXPECT_EQ(b.fixedStatus.at("/version"), 503);
    // The entry is split at its last equals sign, so "/proxies/a=b=404" gives the path
    // "/proxies/a=b" and the status 404.
    EXPECT_EQ(b.fixedStatus.at("/proxies/a=b"), 404);
    EXPECT_EQ(b.split, Behaviour::Split::Head);
    // Zero is a real setting here, different from the unset value in the defaults test.
    EXPECT_EQ(b.closeAfterBytes, 0u);
    // Listed paths work as prefixes: "/proxies" also covers "/proxies/x".
    EXPECT_TRUE(b.misbehavesOn("/proxies/x"));
    EXPECT_TRUE(b.misbehavesOn("/group"));
    EXPECT_FALSE(b.misbehavesOn("/version"));
    EXPECT_EQ(b.looseWireSeed, 9u);
}

TEST(FakeCoreBehaviour, BadValuesNameTheVariable) {
    const std::pair<const char*, const char*> cases[] = {
        {"FAKECORE_CONNECTIONS", "lots"}, {"FAKECORE_CONNECTIONS", "100001"}, {"FAKECORE_TICK_MS", "0"},
        {"FAKECORE_SHAPE", "new"},        {"FAKECORE_STATUS", "version=500"}, {"FAKECORE_STATUS", "/v=abc"},
        {"FAKECORE_SPLIT_WRITES", "0"},   {"FAKECORE_CHECK_SECRET", "maybe"}, {"FAKECORE_SEED", "-1"},
        {"FAKECORE_LOOSE_WIRE", "x"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        try {
            read({{name, value}});
            // Reached only when read() did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const FakeCoreError& e) {
            EXPECT_EQ(e.kind(), FakeCoreError::Kind::BadOption);
            // The description must begin with the variable's name, so the user can tell which
            // setting to correct.
            EXPECT_EQ(e.description().rfind(name, 0), 0u) << e.description();
        }
    }
}
