// fakecore: a stand-in for the proxy core, for tests and the demo. It answers the core's control
// API on a Unix socket with simulated data and never forwards traffic.
#include "tools/fakecore/Behaviour.h"
#include "tools/fakecore/CommandLine.h"
#include "tools/fakecore/CoreLogger.h"
#include "tools/fakecore/FakeCore.h"
#include "tools/fakecore/FakeCoreError.h"
#include "tools/fakecore/HeapTuning.h"
#include "tools/fakecore/OwnerWatch.h"
#include "tools/fakecore/SignalWatcher.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace tarnwick::fakecore;

int main(int argc, char** argv) {
    reserveHugePageHeap();
    // With SIGPIPE ignored, writing to a socket whose peer has closed returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Must come before anything that may start a thread, since new threads inherit the signal mask
    // of their creator.
    SignalWatcher::blockTerminationSignals();
    QCoreApplication app(argc, argv);
    SignalWatcher watcher;

    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine commandLine;
    Behaviour behaviour;
    try {
        // An unset variable becomes nullopt, while one set to nothing stays an empty string, so
        // the parser can tell them apart.
        commandLine = CommandLine::parse(args, [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            return v ? std::optional<std::string>(v) : std::nullopt;
        });
        // Read before the help and version branches, so a FakeCoreError from here ends even those
        // runs with 2.
        behaviour = Behaviour::fromProcessEnvironment();
    } catch (const FakeCoreError& e) {
        std::fprintf(stderr, "fakecore: %s\n", e.what());
        return 2;
    }
    if (commandLine.help) {
        std::printf("Usage of fakecore:\n  -d string\n\tset configuration directory\n  -ext-ctl-unix string\n"
                    "\toverride external controller unix address\n  -f string\n\tspecify configuration file\n"
                    "  -secret string\n\toverride secret for RESTful API\n  -t\ttest configuration and exit\n"
                    "  -v\tshow current version of mihomo\n");
        return 0;
    }
    if (commandLine.version) {
        std::printf("Mihomo Meta %s linux %s with fakecore\n", behaviour.version.c_str(),
                    qPrintable(QSysInfo::buildCpuArchitecture()));
        return 0;
    }

    std::unique_ptr<OwnerWatch> ownerWatch;
    // exitWith is a process id, not an exit code; at zero or below no watch is made. The pointer
    // sits outside the if so that the watch lasts until main returns.
    if (behaviour.exitWith > 0)
        ownerWatch = std::make_unique<OwnerWatch>(static_cast<pid_t>(behaviour.exitWith));

    CoreLogger logger(stdout);
    FakeCore core(commandLine, behaviour, logger);
    if (commandLine.test) {
        if (behaviour.testDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.testDelayMs));
        // A test run ends here with its own result, without calling start() or entering the event
        // loop.
        return core.runTest();
    }
    for (const auto& flag : commandLine.ignored)
        logger.debug("ignoring unknown flag " + flag);
    // The optional itself is tested, not the number in it: a returned 0 also ends the process, and
    // only nullopt goes on to the event loop.
    if (const auto exitCode = core.start())
        return *exitCode;

    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [&](int signalNumber) {
        // Only SIGTERM is dropped by this setting; any other signal the watcher reports still
        // shuts the core down before the loop quits.
        if (behaviour.ignoreSigterm && signalNumber == SIGTERM)
            return;
        core.shutdown();
        app.quit();
    });
    return app.exec();
}
