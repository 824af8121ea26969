#pragma once
// The texts of the controller's alerts (configuration error, port conflicts, core crash causes,
// deleted profile) and the log analysis behind them; plain functions, no controller state.

#include "menubar/controller/ShellContract.h"
#include "menubar/core/CoreFileKind.h"
#include "menubar/core/PortConflictDetector.h"
#include "menubar/core/SocketOwner.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::controller {

using LogPortConflict = core::PortConflictDetector::LogPortConflict;
using PortConflict = core::PortConflictDetector::PortConflict;

// Buttons: "config.error.edit" (0), "config.error.cancel" (1, also Escape). With a profile, the text names it
// and its file before the core's message.
struct RefusedProfile {
    QString name;
    QString path;
};
AlertContent configErrorAlert(const QString& message,
                              const std::optional<RefusedProfile>& profile = std::nullopt);
// The same alert once its edit button found nothing to open `path` with.
AlertContent withOpenFailure(AlertContent alert, const QString& failure);

// One line per port, the long form only with both a process name and a PID; buttons
// "alert.port_conflict.retry" (0, the default) and "alert.port_conflict.quit" (1). The hint names
// the first button.
AlertContent portConflictAlert(const QList<PortConflict>& conflicts);

// What the box on a running core's taken ports says besides the ports.
struct TakenPortsContext {
    // The profile the core runs, by its shown name; none for the minimal configuration.
    std::optional<QString> profile;
    // Who holds a port, where this user can see it; a port missing here is said to be held by
    // another program or another user.
    QHash<qint64, core::PortHolder> holders;
};

// The conflicts of a running core with their holders and impact, the profile in use and, for a
// proxy port, the profile key that sets it; one button "common.ok". None when empty.
std::optional<AlertContent> partialPortConflictAlert(const QList<LogPortConflict>& conflicts,
                                                     const TakenPortsContext& context = {});
// The log's words for the taken ports: each with its listener and holder.
QString describeTakenPorts(const QList<LogPortConflict>& conflicts, const TakenPortsContext& context);

// Title and message with one button "common.ok".
AlertContent noticeAlert(const QString& title, const QString& message);
// Enhanced mode lacks the helper and an administrator prompt: "Install Helper" and "Cancel" when
// `installBlocker` is none, else the blocker's advice and "OK".
AlertContent enhancedModeUnavailableAlert(const std::optional<QString>& installBlocker);

// Buttons: "config.deleted.switch_default" (0), "config.deleted.quit" (1).
AlertContent configDeletedAlert(const QString& fileName);

// What the file at `path` is instead of a program; buttons "kernel.setup.open_folder" (0) and
// "common.ok" (1, also Escape).
AlertContent coreFileAlert(core::CoreFileKind kind, const QString& path);
// The kind in words, for the log.
QString coreFileKindName(core::CoreFileKind kind);

// The core ended on its own, `reason` saying how; buttons "kernel.crashed.start" (0) and
// "common.cancel" (1, also Escape).
AlertContent coreStoppedAlert(const QString& reason);

// A known cause of a core crash: every keyword must occur in the end of the core's log.
struct CrashDiagnosis {
    QStringList keywords;
    QString title;
    QString message;
};

// The four known causes, in the order they are tested.
const QList<CrashDiagnosis>& kernelCrashDiagnoses();

// Every keyword occurs in `text` (with case); true for no keywords.
bool logContainsAll(const QStringList& keywords, const QString& text);

// The last `count` pieces of `text` split at "\n" (a final line feed gives an empty last piece),
// joined with "\n".
QString logTail(const QString& text, qsizetype count);

// The first known cause found in the log tail.
std::optional<CrashDiagnosis> diagnoseCrashLog(const QString& tail);

inline constexpr qint64 kCoreLogReadLimit = 8 * 1024 * 1024;

// The core log as UTF-8 text from byte `from` on (the whole file when it is shorter than that:
// it was rotated since); none when it is missing, unreadable or not UTF-8. More than `maxBytes`
// is read from its end, starting at a line boundary.
std::optional<QString> readCoreLog(const QString& path, qint64 maxBytes = kCoreLogReadLimit, qint64 from = 0);

} // namespace tarnwick::controller
