/*
 * Pins the texts and formats used around the core: what errors say to the user and in the log,
 * which bytes count as a PID, how values are quoted for the shell, and how port conflicts are read
 * from a log. The tests share no state, and several walk a table of cases, with SCOPED_TRACE
 * naming the failing one. The quoting test starts a real /bin/sh and lets it split the line. A
 * change of wording or of accepted input has to be made here as well.
 */
#include "menubar/core/HelperError.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/PortConflictDetector.h"
#include "menubar/core/ShellQuote.h"
#include "menubar/core/SudoCommandError.h"
#include "tests/support/ScopedLanguage.h"

#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Shown in the user's language (the Chinese texts are the shipped ones), logged in English.
TEST(KernelErrorTexts, EachCaseHasItsFixedTextInBothLanguages) {
    struct Case {
        // A function rather than a finished error, so that each round makes its error while that
        // round's language is in force.
        std::function<KernelError()> make;
        const char* chinese;
        const char* english;
        ErrorCategory category;
    };
    // The %1 inside the configInvalid detail must come out unchanged, not be taken for a
    // placeholder.
    const Case cases[] = {
        {[] { return KernelError::mihomoNotFound("/a/mihomo"); }, "找不到 mihomo 可执行文件: /a/mihomo",
         "The mihomo program was not found: /a/mihomo", ErrorCategory::Io},
        {[] { return KernelError::configNotFound("/a/config.yaml"); }, "找不到配置文件: /a/config.yaml",
         "Profile file not found: /a/config.yaml", ErrorCategory::Io},
        {[] { return KernelError::configInvalid("port %1 invalid"); }, "配置文件错误: port %1 invalid",
         "Profile error: port %1 invalid", ErrorCategory::BadInput},
        {[] { return KernelError::startFailed(-1); }, "内核启动失败 (PID: -1)",
         "The core failed to start (PID: -1)", ErrorCategory::RequestFailed},
        {[] { return KernelError::alreadyRunning(); }, "内核已在运行", "The core is already running",
         ErrorCategory::RequestFailed},
        {[] { return KernelError::stopFailed(); }, "内核停止失败", "The core could not be stopped",
         ErrorCategory::RequestFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        for (const char* language : {"zh-Hans", "en"}) {
            const test::ScopedLanguage chosen(QString::fromLatin1(language));
            const KernelError error = c.make();
            EXPECT_EQ(error.text(), QString::fromUtf8(QByteArray(language) == "en" ? c.english : c.chinese));
            EXPECT_EQ(error.logText(), c.english);
            EXPECT_EQ(error.category(), c.category);
        }
    }
    EXPECT_EQ(KernelError::startFailed(4321).pid(), 4321);
    EXPECT_EQ(KernelError::configInvalid("m").detail(), "m");
}

TEST(KernelErrorTexts, HelperAndAdministratorErrorsHaveTheirFixedTexts) {
    // Chinese is in force for the whole test, so the logText checks show that the log stays
    // English under it.
    const test::ScopedLanguage chinese(QStringLiteral("zh-Hans"));
    EXPECT_EQ(HelperError::notRunning().logText(),
              "The helper service is not running. Check its systemd status.");
    EXPECT_EQ(SudoCommandError::commandFailed(2).logText(),
              "The administrator command failed with exit status 2");
    EXPECT_EQ(HelperError::commandFailed("Security: x").text(), "命令执行失败：Security: x");
    EXPECT_EQ(HelperError::notInstalled().text(), "Helper 服务未安装，请先运行安装脚本");
    EXPECT_EQ(HelperError::notRunning().text(), "Helper 服务未运行，请检查 systemd 状态");
    // The reason given to connectionFailed does not appear in the user's text, unlike the detail
    // of commandFailed above.
    EXPECT_EQ(HelperError::connectionFailed("why").text(), "无法连接到 Helper 服务");
    EXPECT_EQ(HelperError::invalidResponse().text(), "Helper 返回了无效的响应");
    EXPECT_EQ(SudoCommandError::commandFailed(2).text(), "管理员命令执行失败，退出码 2");
    EXPECT_EQ(SudoCommandError::cancelled().text(), "已取消管理员授权");
    EXPECT_EQ(SudoCommandError::cancelled().category(), ErrorCategory::Cancelled);
}

TEST(PidFileFormat, AcceptsTheAppsAndTheScriptsFormsOnly) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<qint32> pid;
    };
    // A leading blank and a final line feed are accepted, a blank between digits is not. Signs are
    // accepted too, so a parsed value may be negative: the form and the 32-bit range are judged,
    // not whether a process can have that ID. Bad input gives nullopt, which a caller can tell
    // from 0.
    const Case cases[] = {
        {"digits", "1234", 1234},
        {"blank, digits and a line feed", " 1234\n", 1234},
        {"leading plus", "+77", 77},
        {"leading minus", "-5", -5},
        {"largest", "2147483647", 2147483647},
        {"smallest", "-2147483648", std::numeric_limits<qint32>::min()},
        {"beyond 32 bits", "2147483648", std::nullopt},
        {"far beyond", "99999999999999999999", std::nullopt},
        {"letters after digits", "12a", std::nullopt},
        {"empty", "", std::nullopt},
        {"only a sign", "+", std::nullopt},
        {"two numbers", "12 34", std::nullopt},
        {"not UTF-8", "12\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePid(c.bytes), c.pid);
    }
}

TEST(ShellQuote, AnyValueStaysOneWordForTheShell) {
    const QStringList values = {"plain",       "it's",       "a b", "$(touch x)", "`id`", "\"q\"",
                                "back\\slash", "line\nfeed", "",    "''",         "*"};
    // Build the same command line a script would hold and let the shell split it.
    QProcess shell;
    // printf repeats its format for each word and ends each with a NUL, which no argument can
    // contain. A value with a line feed thus still comes back as one piece, and an unquoted *
    // could show up as file names.
    shell.start("/bin/sh", {"-c", "printf '%s\\0' " + shellQuoteJoined(values)});
    ASSERT_TRUE(shell.waitForFinished(10000));
    QStringList seen = QString::fromUtf8(shell.readAllStandardOutput()).split(QChar(0));
    // The output ends in a NUL, so split leaves one empty piece too many after it.
    seen.removeLast();
    EXPECT_EQ(seen, values);
    // Three pieces that the shell joins into one word: 'it', then the quote inside double quotes,
    // then 's'.
    EXPECT_EQ(shellQuote("it's"), "'it'\"'\"'s'");
}

using Conflict = PortConflictDetector::LogPortConflict;

TEST(PortConflictDetector, FindsListenersThatCouldNotBindInTheLastLines) {
    const QString log = "time=\"t\" level=info msg=\"Start initial configuration in progress\"\n"
                        "time=\"t\" level=error msg=\"Start Mixed(http+socks) server error: listen tcp "
                        "127.0.0.1:7890: bind: address "
                        "already in use\"\n"
                        "time=\"t\" level=warning msg=\"Start HTTP server error: listen tcp 127.0.0.1:7891: "
                        "bind: address already in "
                        "use\"\n"
                        "time=\"t\" level=error msg=\"External controller listen error: listen tcp "
                        "[::1]:9090: bind: address already "
                        "in use\"\n"
                        "ERRO[0000] External controller unix tls listen error: listen tcp 127.0.0.1:9443: "
                        "bind: address already in "
                        "use\n"
                        "time=\"t\" level=error msg=\"Start Redir server error: listen tcp "
                        "127.0.0.1:notaport: bind: address already "
                        "in use\"\n"
                        "time=\"t\" level=error msg=\"Start Mixed(http+socks) server error: listen tcp "
                        "127.0.0.1:7890: bind: address "
                        "already in use\"";
    // Of the seven log lines four count. The first reports no error, the one at level=warning is
    // passed over, and notaport is no number. Repeats stay, in log order, so 7890 appears twice.
    const QList<Conflict> expected = {
        {"Mixed(http+socks)", "127.0.0.1:7890", 7890},
        {"External Controller", "[::1]:9090", 9090},
        {"External Controller TLS", "127.0.0.1:9443", 9443},
        {"Mixed(http+socks)", "127.0.0.1:7890", 7890},
    };
    EXPECT_EQ(PortConflictDetector::detectLogConflicts(log, 100), expected);
    EXPECT_EQ(PortConflictDetector::detectLogConflicts(log, 1), QList<Conflict>{expected.last()});
    EXPECT_TRUE(PortConflictDetector::detectLogConflicts(log, 0).isEmpty());
}

TEST(PortConflictDetector, LineParsers) {
    struct Case {
        const char* line;
        std::optional<QString> address;
    };
    // The address ends at a colon followed by a blank and must itself hold a port: the line that
    // stops at 7890 has no such end and gives nullopt. The colons inside [::] do not end it.
    const Case addresses[] = {
        {"listen tcp 127.0.0.1:7890: bind: address already in use", "127.0.0.1:7890"},
        {"listen udp [::]:53: bind: x", "[::]:53"},
        {"listen tcp nocolon: bind", std::nullopt},
        {"listen tcp 127.0.0.1:7890", std::nullopt},
        {"no listener here", std::nullopt},
    };
    for (const Case& c : addresses) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PortConflictDetector::extractListenAddress(c.line), c.address);
    }
    // The port is what follows the last colon, 9090 in [::1]:9090. It must be a whole number that
    // fits; a sign is accepted, hence -3.
    EXPECT_EQ(PortConflictDetector::extractPort("[::1]:9090"), 9090);
    EXPECT_EQ(PortConflictDetector::extractPort("h:+12"), 12);
    EXPECT_EQ(PortConflictDetector::extractPort("h:-3"), -3);
    EXPECT_EQ(PortConflictDetector::extractPort("h:"), std::nullopt);
    EXPECT_EQ(PortConflictDetector::extractPort("h:9x"), std::nullopt);
    EXPECT_EQ(PortConflictDetector::extractPort("h:99999999999999999999"), std::nullopt);
    EXPECT_EQ(PortConflictDetector::extractPort("nocolon"), std::nullopt);

    const auto pipe = PortConflictDetector::parseExternalControllerLine(
        "External controller pipe error: listen tcp 127.0.0.1:1: x");
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->serviceType, "External Controller Pipe");
    // A listen address alone is not enough: this line lacks the error part that the one above has.
    EXPECT_FALSE(
        PortConflictDetector::parseExternalControllerLine("External Controller listen tcp 1.2.3.4:5: x"));
}
