#include "menubar/app/EmergencyQuit.h"

#include "menubar/app/QuitDeadline.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace tarnwick::app::emergency {

namespace {

// Recursive: the quit at once may itself make Qt report the display's end, or end in exit.
std::recursive_mutex gMutex;
std::function<void(const QString&)> gQuitAtOnce; // under gMutex
bool gArmed = false;                             // under gMutex
QtMessageHandler gPreviousHandler = nullptr;

void reportToQt(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The log keeps Qt's own line first.
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtWarningMsg && isDisplayLossMessage(message))
        runOnce(message);
}

pid_t gInstalledIn = 0;

void atExit() {
    // A forked child that exits is not the app.
    if (::getpid() == gInstalledIn)
        runOnce(QStringLiteral("the process is ending"));
}

} // namespace

bool isDisplayLossMessage(const QString& message) {
    // Both of Qt's X11 reports ("The X11 connection broke (error 1). Did the X11 server die?" and
    // "The X11 connection broke: I/O error (code 1)") precede its exit, as its Wayland one does.
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke"));
}

void install(std::function<void(const QString& reason)> quitAtOnce) {
    {
        std::lock_guard lock(gMutex);
        const bool first = !gQuitAtOnce;
        gQuitAtOnce = std::move(quitAtOnce);
        gArmed = true;
        if (!first)
            return;
    }
    gPreviousHandler = qInstallMessageHandler(&reportToQt);
    gInstalledIn = ::getpid();
    std::atexit(&atExit);
}

void disarm() {
    std::lock_guard lock(gMutex);
    gArmed = false;
}

bool runOnce(const QString& reason) {
    std::lock_guard lock(gMutex);
    if (!gArmed || !gQuitAtOnce)
        return false;
    gArmed = false;
    // A tool or a helper that does not answer must not keep the process alive.
    const QuitDeadline deadline(
        kTimeLimit, [](int status) { ::_exit(status); }, "the quit at once");
    gQuitAtOnce(reason);
    return true;
}

} // namespace tarnwick::app::emergency
