/*
 * Checks how the mixed port is read from the runtime configuration, once through the app's own
 * folder and once through an explicit path. A plain YAML integer that fits an int is returned;
 * every other input in the table gives 17890 rather than an error.
 */
#include "menubar/appservices/RuntimeMixedPort.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using test::TempDir;

TEST(RuntimeMixedPort, ReadsTheIntegerOrFallsBackTo17890) {
    // The optional keeps "no file" apart from "empty file". In "beyond int", 99999999999 exceeds
    // 2147483647 and must fall back, not wrap.
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        int expected;
    } cases[] = {
        {"no file", std::nullopt, 17890},
        {"integer", QByteArray("port: 7890\nmixed-port: 7891\nmode: rule\n"), 7891},
        {"missing key", QByteArray("port: 7890\n"), 17890},
        {"quoted text", QByteArray("mixed-port: \"7891\"\n"), 17890},
        {"float", QByteArray("mixed-port: 7891.5\n"), 17890},
        {"null", QByteArray("mixed-port:\n"), 17890},
        {"mapping value", QByteArray("mixed-port: {a: 1}\n"), 17890},
        {"beyond int", QByteArray("mixed-port: 99999999999\n"), 17890},
        {"root is a list", QByteArray("- mixed-port: 7891\n"), 17890},
        {"empty file", QByteArray(""), 17890},
        {"not YAML", QByteArray("mixed-port: [1, 2\n"), 17890},
        {"not UTF-8", QByteArray("name: \xff\xfe\nmixed-port: 7891\n"), 17890},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // runtimeMixedPort() takes no path, so this redirection is what leads it to the file
        // written below.
        tmp.redirectAppFolders();
        if (c.file)
            TempDir::writeFile(tmp.filePath("data/work/config.yaml"), *c.file);
        EXPECT_EQ(runtimeMixedPort(), c.expected);
    }
}

// Both contents have the same length, so a cache that compared only file sizes would return 7000
// twice.
TEST(RuntimeMixedPort, ReadsTheFileAfreshOnEveryCall) {
    TempDir tmp;
    const QString config = tmp.filePath("config.yaml");
    TempDir::writeFile(config, "mixed-port: 7000\n");
    EXPECT_EQ(runtimeMixedPortOf(config), 7000);
    TempDir::writeFile(config, "mixed-port: 7001\n");
    EXPECT_EQ(runtimeMixedPortOf(config), 7001);
}
