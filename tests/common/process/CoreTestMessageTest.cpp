/*
 * Checks how coreTestMessage picks one readable line out of what the core prints when it tests a
 * configuration. The cases go from structured level/msg lines, through Go-style escapes, to
 * coloured or plain text where a whole line is taken instead. Output with nothing to show gives a
 * localized text.
 */
#include "common/process/CoreTestMessage.h"
#include "common/i18n/Localization.h"

#include <gtest/gtest.h>

using tarnwick::process::coreTestMessage;

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the global
// namespace, where QString lives. Failures then show readable text instead of a list of
// characters.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

TEST(CoreTestMessage, ReadsWhatTheCorePrints) {
    // The first error or fatal line with a message decides, so "proxy 0: missing type" wins over
    // the fatal line after it. Failing that, a line that names an error is taken whole, and then
    // the last line that is not blank. Escapes are decoded as Go writes them: \xc3\xa9 are the two
    // UTF-8 bytes of "é", and \101 is octal for 65, "A". An unknown one such as \q stays as
    // written.
    const struct {
        const char* what;
        // A byte array, not a QString, because the output may hold bytes that are not UTF-8. The
        // last case gives its length of 5 explicitly, since it starts with a NUL; its two invalid
        // bytes each become U+FFFD, and the controls around them vanish.
        QByteArray output;
        QString message;
    } cases[] = {
        {"a failed test: the error line, not the summary after it",
         "time=\"2025-02-21T13:06:54.123456789+08:00\" level=info msg=\"Start initial configuration in "
         "progress\"\n"
         "time=\"2025-02-21T13:06:54.125000000+08:00\" level=error msg=\"proxy group[0]: Proxy: 'x' not "
         "found\"\n"
         "configuration file /home/u/.local/share/tarnwick/work/config.yaml test failed\n",
         "proxy group[0]: Proxy: 'x' not found"},
        {"the short form without a time",
         "level=error msg=\"rules[2] [MATCH,Foo] error: proxy [Foo] not found\"\n"
         "configuration test failed\n",
         "rules[2] [MATCH,Foo] error: proxy [Foo] not found"},
        {"a fatal parse error",
         "time=\"2025-02-21T05:06:54.1Z\" level=fatal msg=\"Parse config error: yaml: line 3: did "
         "not find expected key\"\n",
         "Parse config error: yaml: line 3: did not find expected key"},
        {"the first error line wins over a later fatal one",
         "level=info msg=Start\nlevel=error msg=\"proxy 0: missing type\"\nlevel=warning msg=w\n"
         "level=fatal msg=\"Parse config error: bad\"\n",
         "proxy 0: missing type"},
        {"a Go-quoted multi-line error stays on one line",
         "level=fatal msg=\"Parse config error: yaml: unmarshal errors:\\n  line 1: cannot unmarshal !!str "
         "`abc` into int\"",
         "Parse config error: yaml: unmarshal errors: line 1: cannot unmarshal !!str `abc` into int"},
        {"escaped quotes and backslashes", R"(level=error msg="parsing \"abc\": invalid \\ syntax")",
         R"(parsing "abc": invalid \ syntax)"},
        {"text outside ASCII as written, in bytes and in code points",
         "level=error msg=\"代理组 \\\"自动\\\" caf\\xc3\\xa9 \\u00e9t\\u00e9 \\U0001F600 \\101\"",
         QString::fromUtf8("代理组 \"自动\" café été \U0001F600 A")},
        {"an escape Go does not know is kept", R"(level=error msg="a\qb \x4")", R"(a\qb \x4)"},
        {"a bare message ends at the next field", "level=error msg=EOF file=config.yaml", "EOF"},
        {"msg= inside another field is not the message", "level=error note=xmsg=1 msg=\"real\"", "real"},
        {"no closing quote: the rest of the line", "level=error msg=\"cut off", "cut off"},
        {"controls in a message become spaces", "level=error msg=\"a\\x1b[31m b\\tc\\u2028d\"",
         "a [31m b c d"},
        {"carriage returns split lines too", "ok\r\nlevel=fatal msg=\"x\"\r\n", "x"},
        {"an empty message: the first line naming an error",
         "level=error msg=\"\"\nError: listen tcp: bad port\n", "level=error msg=\"\""},
        {"the coloured form: the line that names an error",
         "INFO[2025-02-21T13:06:54+08:00] Start\nERRO[2025-02-21T13:06:54+08:00] Parse config error: bad\n",
         "ERRO[2025-02-21T13:06:54+08:00] Parse config error: bad"},
        {"a line starting with Error, without msg", "loading\nError: yaml: line 3: mapping values\nend\n",
         "Error: yaml: line 3: mapping values"},
        {"no error anywhere: the last line", "one\n  two  \n\n", "two"},
        {"bytes that are not UTF-8 do not hide the message", "level=error msg=\"bad \xff byte\"",
         QString::fromUtf8("bad \uFFFD byte")},
        {"garbage", QByteArray("\x00\x01\xff\xfe\x1b", 5), QString::fromUtf8("\uFFFD\uFFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(coreTestMessage(c.output), c.message);
    }
}

TEST(CoreTestMessage, BlankOutputGetsAFixedTextInTheInterfaceLanguage) {
    const QString unknown = tarnwick::i18n::localized("config.error.unknown");
    // Makes sure that the key has a real text. If the lookup gave back the key itself, the
    // comparisons below would still pass.
    EXPECT_NE(unknown, "config.error.unknown");
    // Lines holding nothing but spaces, tabs or control characters count as blank too, such as
    // those with \x01 or \x7f, so the user does not get an empty message.
    for (const QByteArray& output : {QByteArray(), QByteArray("\n  \n\t\n"), QByteArray("\r\n\x01\n\x7f")})
        EXPECT_EQ(coreTestMessage(output), unknown) << output.toStdString();
}
