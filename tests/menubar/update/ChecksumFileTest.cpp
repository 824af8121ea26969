/*
 * Runs parseChecksum over a table of checksum-file texts and compares each result with the digest
 * expected, or with no value where the text must be refused.
 */
#include "menubar/update/UpdateDownload.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick::update {
namespace {

// The published ".sha256" file is the feed's text: only a whole SHA-256 at its start counts.
TEST(ChecksumFile, OnlyAWholeDigestAtTheStartIsTaken) {
    const QByteArray digest = QByteArray(64, 'a');
    // Half capitals and half lower case, to show that the whole digest is lowered and not just
    // compared loosely.
    const QByteArray upper = QByteArray(32, 'A') + QByteArray(32, 'f');
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QByteArray> digest;
    };
    // The rows of 63 and 65 digits lie on either side of the required 64: a longer run is refused,
    // not cut to its first 64.
    const Case cases[] = {
        {"sha256sum line", digest + "  Tarnwick-2.0.0-linux-x86_64.tar.gz\n", digest},
        {"digest alone", digest, digest},
        {"digest and newline", digest + "\n", digest},
        {"leading blanks", "  \t" + digest + " name", digest},
        {"upper case is lowered", upper + " name", upper.toLower()},
        {"one digit short", QByteArray(63, 'a') + " name", std::nullopt},
        {"one digit more", QByteArray(65, 'a') + " name", std::nullopt},
        {"not hex", QByteArray(63, 'a') + "g name", std::nullopt},
        {"name first", "name " + digest, std::nullopt},
        {"empty", "", std::nullopt},
        {"an HTML page", "<html>" + digest + "</html>", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseChecksum(c.text), c.digest) << c.name;
}

} // namespace
} // namespace tarnwick::update
