// The name the identity card falls back to: the account's full name, else its login name.
#include "common/identity/SystemUser.h"

#include <gtest/gtest.h>

namespace tarnwick::identity {
namespace {

TEST(SystemUser, FullNameElseLoginName) {
    struct Case {
        const char* what;
        const char* gecos;
        const char* login;
        QString shown;
    };
    const Case cases[] = {
        {"full name with office fields", "Ada Lovelace,Room 1,,", "ada", "Ada Lovelace"},
        {"no full name (useradd without a comment)", "", "q5new", "q5new"},
        {"only the office fields", ",Room 1,,", "q5new", "q5new"},
        {"blanks only", "  ", "q5new", "q5new"},
        {"no GECOS field at all", nullptr, "q5new", "q5new"},
        {"UTF-8 full name", "Zoë 张", "zoe", QString::fromUtf8("Zoë 张")},
        {"nothing known", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(accountDisplayName(c.gecos, c.login), c.shown);
    }
}

} // namespace
} // namespace tarnwick::identity
