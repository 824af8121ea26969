// The controller's plain helpers: version order, error texts, alert texts and the core-log
// analysis behind them, and its two small task tools.
#include "common/async/Clock.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/controller/ControllerTasks.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/VersionCompare.h"
#include "menubar/core/KernelError.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QPointer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

// A row of the version table: two versions and the sign expected when the first is compared with
// the second. The parameterized test below reads each row through GetParam and checks it in both
// directions. The name ends up in the test's own name and in failure output.
struct VersionCase {
    const char* name;
    QString a;
    QString b;
    // Must be -1 (a is older), 0 or 1 (a is newer): the test compares it with a result already
    // reduced to those three values, so a 2 here could not match.
    int order;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesDigitRunsAsNumbers) {
    const VersionCase& c = GetParam();
    const int order = compareVersionsNumerically(c.a, c.b);
    // Reduces whatever size of number comes back to its sign, so the comparison is free to return
    // 5 instead of 1: (5 > 0) - (5 < 0) is 1.
    EXPECT_EQ((order > 0) - (order < 0), c.order);
    // Swapping the arguments has to flip the sign. A comparison that looks at one side only, for
    // instance at which version has more parts, could pass one direction and fail here.
    const int reverse = compareVersionsNumerically(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order);
}

// The last three rows pin the less obvious rules. As text "10" sorts before "9", but as numbers it
// is newer; "02" equals "2"; and a missing part is not read as zero, so "1.2" is older than
// "1.2.0". The lambda supplies the name suffixes, which gtest requires to be unique.
INSTANTIATE_TEST_SUITE_P(Helper, VersionOrder,
                         ::testing::Values(VersionCase{"olderPatch", "1.2.7", "1.2.8", -1},
                                           VersionCase{"same", "1.2.8", "1.2.8", 0},
                                           VersionCase{"newerMinor", "1.3.0", "1.2.8", 1},
                                           VersionCase{"twoDigitPatch", "1.2.10", "1.2.9", 1},
                                           VersionCase{"leadingZeros", "1.02.8", "1.2.8", 0},
                                           VersionCase{"shorterIsOlder", "1.2", "1.2.0", -1}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ErrorText, NamesTheCaseAndItsPayloadForTheLog) {
    EXPECT_EQ(errorTextualForm(core::KernelError::alreadyRunning()), "alreadyRunning");
    // Text payloads are quoted and numeric ones are not, as the 502 below shows; a case without a
    // payload has no parentheses at all.
    EXPECT_EQ(errorTextualForm(core::KernelError::configInvalid("bad port")), "configInvalid(\"bad port\")");
    EXPECT_EQ(errorTextualForm(api::ClashAPIError::httpError(502)), "httpError(502)");
    EXPECT_EQ(errorTextualForm(api::ClashAPIError::socketError("Failed to connect: x")),
              "socketError(\"Failed to connect: x\")");
    // A plain standard exception has no case to name, so its what() text stands alone, without
    // quotes.
    EXPECT_EQ(errorTextualForm(std::runtime_error("plain")), "plain");
    // The description is the error's own text, not the case form used for the log.
    EXPECT_EQ(errorDescription(api::ClashAPIError::httpError(502)),
              api::ClashAPIError::httpError(502).text());
}

TEST(ErrorText, FindsTheKernelErrorInsideAnExceptionPointer) {
    // Kept in a variable so that the exception object stays alive while the pointer found in it is
    // read two lines down.
    const std::exception_ptr kernelError = std::make_exception_ptr(core::KernelError::alreadyRunning());
    ASSERT_NE(kernelErrorIn(kernelError), nullptr);
    EXPECT_EQ(kernelErrorIn(kernelError)->errorCase(), core::KernelError::Case::alreadyRunning);
    EXPECT_EQ(kernelErrorIn(std::make_exception_ptr(std::runtime_error("x"))), nullptr);
    // An empty exception_ptr has to be answered without rethrowing it, since rethrowing a null one
    // is undefined behaviour.
    EXPECT_EQ(kernelErrorIn(nullptr), nullptr);
}

// The hint names the button that is there, and Enter presses the one that keeps the app.
TEST(PortConflictAlert, LongFormOnlyWithNameAndPidAndEachPortOnce) {
    // Four conflicts make three lines. Port 7890 has both a name and a PID and gets the long form;
    // the two equal 9090 entries collapse into one; port 53 has a PID but no name, so the PID is
    // left out.
    const AlertContent alert = portConflictAlert({PortConflict{7890, QStringLiteral("clash"), 42},
                                                  PortConflict{9090, QStringLiteral("Mixed"), std::nullopt},
                                                  PortConflict{9090, QStringLiteral("Mixed"), std::nullopt},
                                                  PortConflict{53, std::nullopt, 7}});
    EXPECT_EQ(alert.informativeText, QStringLiteral("• Port 7890 is used by clash (PID 42)\n"
                                                    "• Port 9090 is in use\n"
                                                    "• Port 53 is in use\n\n"
                                                    "Close the program that uses the port, then click "
                                                    "“Close and Retry”."));
    EXPECT_EQ(alert.buttons, QStringList({i18n::localized("alert.port_conflict.retry"),
                                          i18n::localized("alert.port_conflict.quit")}));
    // An index into the button list checked above: 0 is the retry button, so reordering the
    // buttons means changing this number too.
    EXPECT_EQ(alert.defaultButton, 0);
}

TEST(PartialPortConflictAlert, ListsImpactsInConflictOrder) {
    // No context is passed, so there is no profile line, holders stay unnamed and the general hint
    // closes the text. The Tuic conflict gets a port line but adds nothing under "Effect:".
    const auto alert =
        partialPortConflictAlert({LogPortConflict{"Mixed(http+socks)", "127.0.0.1:7890", 7890},
                                  LogPortConflict{"External Controller", "127.0.0.1:9090", 9090},
                                  LogPortConflict{"Tuic", "0.0.0.0:443", 443}});
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText,
              QStringLiteral("• Mixed(http+socks) port 7890 is in use by another program or another user\n"
                             "• External Controller port 9090 is in use by another program or another user\n"
                             "• Tuic port 443 is in use by another program or another user\n\n"
                             "Effect:\n"
                             "• The system proxy will not work\n"
                             "• Parts of the dashboard and the web dashboard will not work\n\n") +
                  i18n::localized("alert.partial_port_conflict.hint"));
    EXPECT_EQ(alert->buttons, QStringList{i18n::localized("common.ok")});
}

// With the profile the core runs: it is named, a holder this user can see is named, and a proxy
// port says the key that moves it, the box's only remedy.
TEST(PartialPortConflictAlert, NamesTheProfileTheHolderAndTheKeyOfAProxyPort) {
    TakenPortsContext context;
    context.profile = QStringLiteral("work");
    // Holders are looked up by port number. Port 7891 gets no entry, which is why its line falls
    // back to "another program or another user".
    context.holders.insert(17890, core::PortHolder{QStringLiteral("python3"), 4242});
    const QList<LogPortConflict> conflicts{LogPortConflict{"Mixed(http+socks)", "127.0.0.1:17890", 17890},
                                           LogPortConflict{"SOCKS", "127.0.0.1:7891", 7891}};
    const auto alert = partialPortConflictAlert(conflicts, context);
    ASSERT_TRUE(alert);
    // Two proxy listeners share one effect, so the system proxy line appears once. The key to
    // change follows from the listener's name: "Mixed(http+socks)" gives “mixed-port” and "SOCKS"
    // gives “socks-port”.
    EXPECT_EQ(alert->informativeText,
              QStringLiteral("Profile in use: work\n"
                             "• Mixed(http+socks) port 17890 is in use by python3 (PID 4242)\n"
                             "• SOCKS port 7891 is in use by another program or another user\n\n"
                             "Effect:\n"
                             "• The system proxy will not work\n\n"
                             "Port 17890 is the profile's “mixed-port”. To use another port, choose Edit "
                             "Profile in the tray menu, change “mixed-port”, save the file, then choose "
                             "Reload Profile.\n"
                             "Port 7891 is the profile's “socks-port”. To use another port, choose Edit "
                             "Profile in the tray menu, change “socks-port”, save the file, then choose "
                             "Reload Profile."))
        << "the key is the one remedy: no advice to restart the app beside it";
    // The one-line form for the log joins the conflicts with commas and leaves out the profile,
    // the effects and the advice.
    EXPECT_EQ(describeTakenPorts(conflicts, context),
              "Mixed(http+socks) port 17890 in use by python3 (PID 4242), SOCKS port 7891 in use by another "
              "program or another user");
}

// A box with a Cancel button: Escape and the window's close button press it.
TEST(ConfigErrorAlert, EscapePressesCancel) {
    const AlertContent alert = configErrorAlert("proxy 0: missing type");
    // Fatal on purpose: the button at index 1 is read below.
    ASSERT_EQ(alert.buttons.size(), 2);
    ASSERT_EQ(alert.escapeButton, 1);
    EXPECT_EQ(alert.buttons[1], i18n::localized("config.error.cancel"));
}

TEST(PartialPortConflictAlert, NoImpactBlockForUnknownListenersAndNoAlertWithoutConflicts) {
    const auto alert = partialPortConflictAlert({LogPortConflict{"Tuic", "0.0.0.0:443", 443}});
    ASSERT_TRUE(alert);
    // The heading must go as well when no conflict has a known effect, or the box would show an
    // empty list.
    EXPECT_FALSE(alert->informativeText.contains(i18n::localized("alert.partial_port_conflict.impact")));
    // An empty list gives no alert at all, so a caller has nothing to show.
    EXPECT_FALSE(partialPortConflictAlert({}));
}

TEST(EnhancedModeUnavailableAlert, OffersTheInstallOnlyWhereItCanWork) {
    // No value means the install can be offered here; a text, as in the second case, replaces the
    // install button and closes the message.
    const AlertContent installable = enhancedModeUnavailableAlert(std::nullopt);
    EXPECT_EQ(installable.buttons, QStringList({i18n::localized("enhanced.unavailable.install"),
                                                i18n::localized("common.cancel")}));
    EXPECT_EQ(installable.escapeButton, 1) << "Escape never installs";
    const AlertContent elsewhere = enhancedModeUnavailableAlert(QString("run the installer as root"));
    EXPECT_EQ(elsewhere.buttons, QStringList({i18n::localized("common.ok")}));
    EXPECT_TRUE(elsewhere.informativeText.endsWith("run the installer as root"));
    EXPECT_TRUE(elsewhere.informativeText.startsWith(i18n::localized("enhanced.unavailable.message")));
}

TEST(CrashDiagnosis, FirstMatchingRowWinsAndEveryKeywordMustOccur) {
    // The crash words alone are not enough: the "Smart group" line added in the next log is what
    // completes the match.
    EXPECT_FALSE(diagnoseCrashLog("panic: runtime error: index out of range [0]"));
    const auto smart = diagnoseCrashLog("panic: runtime error: index out of range\nSmart group");
    ASSERT_TRUE(smart);
    EXPECT_EQ(smart->message, i18n::localized("kernel.crash.smart.message"));
    // This log carries the words of two failures. The configuration row is the one reported, so
    // reordering the rows can change the diagnosis.
    const auto both = diagnoseCrashLog("level=fatal configuration\nbindAddr address already in use");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->title, i18n::localized("kernel.crash.config.title"));
    const auto tun = diagnoseCrashLog("Start TUN listening error: tun: operation not permitted");
    ASSERT_TRUE(tun);
    EXPECT_EQ(tun->message, i18n::localized("kernel.crash.permission.message"));
    // With no keywords there is nothing that can be absent, so a row with an empty list would
    // match every log.
    EXPECT_TRUE(logContainsAll({}, "anything"));
    // Keywords are case-sensitive.
    EXPECT_FALSE(logContainsAll({"Smart"}, "smart"));
}

TEST(CrashDiagnosis, TailKeepsTheLastPiecesOfTheLog) {
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(QString::number(i));
    // Sixty numbers and the final line feed split into 61 pieces, the last one empty. Dropping the
    // first 11, "0" to "10", leaves fifty.
    const QString tail = logTail(lines.join('\n') + '\n', 50);
    // The final line feed makes an empty last piece, which counts as one of the fifty.
    EXPECT_TRUE(tail.startsWith("11\n"));
    EXPECT_TRUE(tail.endsWith("59\n"));
    // A log with fewer pieces than the limit comes back unchanged, with no line feed added.
    EXPECT_EQ(logTail("a\nb", 50), "a\nb");
}

TEST(CoreLog, UnreadableOrNotUtf8MeansNoText) {
    TempDir tmp;
    EXPECT_FALSE(readCoreLog(tmp.filePath("missing.log")));
    // The bytes 0xFF and 0xFE never occur in UTF-8. One bad line rejects the whole file, rather
    // than giving text with replacement characters.
    TempDir::writeFile(tmp.filePath("bad.log"), QByteArray("ok\n\xff\xfe broken\n"));
    EXPECT_FALSE(readCoreLog(tmp.filePath("bad.log")));
    TempDir::writeFile(tmp.filePath("good.log"), "line 1\n端口\n");
    EXPECT_EQ(readCoreLog(tmp.filePath("good.log")), QStringLiteral("line 1\n端口\n"));
}

TEST(CoreLog, AHugeLogIsReadFromItsEndAtALineBoundary) {
    TempDir tmp;
    // A multi-byte character right at the cut must not make the text undecodable.
    TempDir::writeFile(tmp.filePath("big.log"), QByteArray(40, 'x') + "\n端口端口\nlast line\n");
    // The file has 41 + 13 + 10 = 64 bytes, so the last 20 begin inside the second line. What is
    // left of that line is dropped up to its line feed, and the 10 bytes of the last line remain.
    const auto text = readCoreLog(tmp.filePath("big.log"), 20);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QStringLiteral("last line\n"));
}

TEST(OperationGate, LaterCallersResumeWhenTheRunningOneLeaves) {
    QObject owner;
    OperationGate gate(&owner);
    QStringList order;
    // Everything comes in as a parameter and nothing is captured: parameters are copied into the
    // coroutine's frame, while captures would live in the lambda object. The name is taken by
    // value for the same reason.
    auto waiter = [](OperationGate* g, QStringList* out, QString name) -> QCoro::Task<void> {
        co_await g->waitUntilFree();
        out->append(name);
    };
    gate.enter();
    auto first = waiter(&gate, &order, "first");
    auto second = waiter(&gate, &order, "second");
    EXPECT_TRUE(order.isEmpty());
    // Both waiters run before this call returns, in the order they arrived; no event loop turns
    // before the check.
    gate.leave();
    EXPECT_EQ(order, QStringList({"first", "second"}));
    // Waiting does not take the gate. A caller that needs it for itself has to call enter() after
    // it resumes.
    EXPECT_FALSE(gate.isBusy());
    // At a free gate the wait does not suspend, so the name is there as soon as the call returns.
    auto third = waiter(&gate, &order, "third");
    EXPECT_EQ(order.last(), "third");
}

// A caller waiting at the gate of an owner that goes with the gate busy is resumed once the
// owner has gone (it stayed suspended for good), and finds it gone: nothing runs on into it.
TEST(OperationGate, WaitingCallersEndWhenTheOwnerGoesWithTheGateBusy) {
    auto* owner = new QObject;
    // Held by pointer so that the test can destroy the gate first and the owner later.
    auto gate = std::make_unique<OperationGate>(owner);
    gate->enter();
    // Both fields start at the values that fail the checks, so a waiter that never resumes cannot
    // pass unnoticed.
    struct Seen {
        bool resumed = false;
        bool ownerThere = true;
    };
    // The gate is already destroyed when this resumes, so its pointer must not be used after the
    // wait. The QPointer reads null once the owner is gone, where a raw pointer would dangle.
    auto waiter = [](OperationGate* g, QPointer<QObject> self, Seen* seen) -> QCoro::Task<void> {
        co_await g->waitUntilFree();
        seen->resumed = true;
        seen->ownerThere = !self.isNull();
    };
    Seen first, second;
    auto a = waiter(gate.get(), owner, &first);
    auto b = waiter(gate.get(), owner, &second);
    // As in the controller: its members, the gate among them, go before its QObject part.
    gate.reset();
    // Losing the gate alone wakes nobody: the owner still exists at this moment, and a resumed
    // caller would take it for usable.
    EXPECT_FALSE(first.resumed);
    delete owner;
    for (const Seen* seen : {&first, &second}) {
        EXPECT_TRUE(seen->resumed);
        EXPECT_FALSE(seen->ownerThere);
    }
    EXPECT_TRUE(a.isReady());
    EXPECT_TRUE(b.isReady());
}

// The delay passes only when the test advances the clock, so no real time is spent. The failure is
// thrown after the sleep, and so reaches a caller that is already waiting.
QCoro::Task<int> answerAfter(async::ManualClock* clock, std::chrono::milliseconds delay, bool fail) {
    co_await clock->sleepFor(delay);
    if (fail)
        throw std::runtime_error("refused");
    co_return 7;
}

TEST(ResultWithin, TakesTheAnswerOnlyWhenItComesInTime) {
    async::ManualClock clock;
    // The outer optional tells whether the race is over, the inner one whether it brought an
    // answer. A single level could not tell "timed out" from "still running".
    std::optional<std::optional<int>> fast;
    auto collect = [](QCoro::Task<std::optional<int>> t,
                      std::optional<std::optional<int>>* out) -> QCoro::Task<void> {
        *out = co_await std::move(t);
    };
    auto a = collect(resultWithin(answerAfter(&clock, 100ms, false), clock, 500ms), &fast);
    clock.advance(100ms);
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, 7);
    EXPECT_EQ(clock.sleeperCount(), 0u); // a decided race does not wait out its limit

    std::optional<std::optional<int>> slow;
    auto b = collect(resultWithin(answerAfter(&clock, 600ms, false), clock, 500ms), &slow);
    // Both waits count from the current time of 100 ms: the limit falls at 600 ms and the answer
    // at 700 ms, so this step reaches only the limit.
    clock.advance(500ms);
    ASSERT_TRUE(slow);
    EXPECT_EQ(*slow, std::nullopt);
    clock.advance(200ms); // the late answer is dropped

    std::optional<std::optional<int>> failed;
    auto c = collect(resultWithin(answerAfter(&clock, 10ms, true), clock, 500ms), &failed);
    clock.advance(10ms);
    ASSERT_TRUE(failed);
    // A failure within the limit looks the same as a timeout: the exception does not reach the
    // caller.
    EXPECT_EQ(*failed, std::nullopt);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
