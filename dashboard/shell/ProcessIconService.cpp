/*
 * Finds an icon for a process by trying ever weaker evidence: the package its path lies in or its
 * desktop id, the program a desktop entry starts, a running application with a similar name, and
 * at last the form of the name. The two public lookups share one cache, keyed by the path or name
 * as given, and both end in the same scan and fallback. Desktop entries are read at the first
 * lookup that needs them.
 */
#include "dashboard/shell/ProcessIconService.h"

#include "dashboard/shell/SymbolTiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tarnwick::dashboard {

namespace {

// Containment both ways; an empty text is contained in nothing.
bool containsEitherWay(const QString& a, const QString& b) {
    // contains() is true for an empty argument, so without this check an entry with no name would
    // match any process.
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a.contains(b) || b.contains(a);
}

struct RunningProgram {
    QString exeName;
    QString comm;
};

// The programs running now, in process-id order. Other users' executables cannot be read; their
// short command name stands in.
QList<RunningProgram> runningPrograms(const QString& procRoot) {
    // The folder listing is sorted as text, which puts "10" before "9", so the ids are kept as
    // numbers for the sort below.
    QList<std::pair<qint64, RunningProgram>> found;
    const QDir proc(procRoot);
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        // Entries that are not numbers, such as "self", are not processes.
        if (!numeric)
            continue;
        RunningProgram program;
        const QString exe = QFileInfo(proc.filePath(name + QStringLiteral("/exe"))).symLinkTarget();
        program.exeName = exe.section(QLatin1Char('/'), -1);
        // Deleted executables read "name (deleted)".
        program.exeName.remove(QStringLiteral(" (deleted)"));
        QFile comm(proc.filePath(name + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            program.comm = QString::fromUtf8(comm.read(64)).trimmed();
        // A process that ended while it was being read leaves both names empty and is dropped.
        if (!program.exeName.isEmpty() || !program.comm.isEmpty())
            found.append({pid, program});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<RunningProgram> programs;
    for (const auto& [pid, program] : found)
        programs.append(program);
    return programs;
}

} // namespace

ProcessIconService::Sources ProcessIconService::Sources::system() {
    return Sources{DesktopEntryIndex::systemApplicationFolders(), QStringLiteral("/proc")};
}

ProcessIconService::ProcessIconService(Sources sources)
    : sources_(std::move(sources)) {
    defaultAppIcon_ = QIcon::fromTheme(sources_.genericIconName);
    // The theme may lack the generic icon. The drawn symbol then makes sure that later code has a
    // default to return.
    if (defaultAppIcon_.isNull())
        defaultAppIcon_ = makeSymbolIcon(QStringLiteral("macwindow"), NamedColor::gray);
    helperIcon_ = makeSymbolIcon(QStringLiteral("puzzlepiece.extension.fill"), NamedColor::quaternaryLabel);
    daemonIcon_ = makeSymbolIcon(QStringLiteral("terminal.fill"), NamedColor::quaternaryLabel);
    systemServiceIcon_ = makeSymbolIcon(QStringLiteral("apple.logo"), NamedColor::quaternaryLabel);
    proxyIcon_ = makeSymbolIcon(QStringLiteral("arrow.trianglehead.merge"), NamedColor::blue);
    interfaceIcon_ = makeSymbolIcon(QStringLiteral("powerplug.portrait"), NamedColor::orange);
    hostnameIcon_ = makeSymbolIcon(QStringLiteral("link"), NamedColor::green);
}

// Built on first use and then kept, so applications installed later are not seen by this service.
const DesktopEntryIndex& ProcessIconService::index() const {
    if (!index_)
        index_ = std::make_unique<DesktopEntryIndex>(sources_.applicationFolders);
    return *index_;
}

QIcon ProcessIconService::iconOf(const DesktopEntry& entry) const {
    QIcon icon;
    if (QFileInfo(entry.icon).isAbsolute()) {
        // An icon made from a missing file is not null, so the check at the end would not replace
        // it with the default.
        if (QFileInfo(entry.icon).isFile())
            icon = QIcon(entry.icon);
    } else if (!entry.icon.isEmpty()) {
        icon = QIcon::fromTheme(entry.icon);
    }
    return icon.isNull() ? defaultAppIcon_ : icon;
}

QIcon ProcessIconService::iconForProcessPath(const QString& path) {
    if (path.isEmpty())
        return defaultAppIcon_;
    // Fallback results are cached too, so the costly scan of running programs happens at most once
    // for a path. It also means that the answer stays the same when a matching application starts
    // later.
    if (const auto cached = cache_.constFind(path); cached != cache_.cend())
        return *cached;
    QIcon icon;
    const QString name = path.section(QLatin1Char('/'), -1);
    // The package comes before the program name because a packaged program may share its file name
    // with an unrelated application's launcher.
    if (const DesktopEntry* bundle = enclosingBundle(path)) {
        icon = iconOf(*bundle);
    } else if (const DesktopEntry* launcher = index().byExecName(name)) {
        // The program a desktop entry starts stands for that application.
        icon = iconOf(*launcher);
    } else {
        icon = runningApplicationIcon(name).value_or(fallbackIcon(name));
    }
    cache_.insert(path, icon);
    return icon;
}

QIcon ProcessIconService::iconForProcessName(const QString& name) {
    // These placeholders name no process and must not reach the search, where "-" would be
    // contained in many ids.
    if (name.isEmpty() || name == QLatin1String("-") || name == QLatin1String("Unknown"))
        return defaultAppIcon_;
    if (const auto cached = cache_.constFind(name); cached != cache_.cend())
        return *cached;
    QIcon icon;
    if (const DesktopEntry* entry = index().byId(name)) {
        icon = iconOf(*entry);
    } else if (const DesktopEntry* launcher = index().byExecName(name)) {
        icon = iconOf(*launcher);
    } else {
        icon = runningApplicationIcon(name).value_or(fallbackIcon(name));
    }
    cache_.insert(name, icon);
    return icon;
}

// cleanPath removes doubled slashes and dot parts first, so the fixed positions below can be
// relied on. Null means that the path lies in no known package or that its entry was not found;
// the caller then goes on with the program name.
const DesktopEntry* ProcessIconService::enclosingBundle(const QString& path) const {
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // …/flatpak/app/<application id>/…
    for (qsizetype i = 0; i + 2 < parts.size(); ++i) {
        if (parts[i] == QLatin1String("flatpak") && parts[i + 1] == QLatin1String("app"))
            return index().byId(parts[i + 2]);
    }
    // /snap/<name>/…: the snap's entries are "<name>_<app>".
    if (parts.size() >= 2 && parts[0] == QLatin1String("snap")) {
        // "/snap/viewer/12/bin/viewer" asks for "viewer_viewer", the snap's main application, and
        // otherwise takes the first id that starts with "viewer_".
        if (const DesktopEntry* entry = index().byId(parts[1] + QLatin1Char('_') + parts[1]))
            return entry;
        return index().byIdPrefix(parts[1] + QLatin1Char('_'));
    }
    return nullptr;
}

std::optional<QIcon> ProcessIconService::runningApplicationIcon(const QString& name) const {
    const QString wanted = name.toLower();
    for (const RunningProgram& program : runningPrograms(sources_.procRoot)) {
        // Only programs the desktop knows as applications count.
        const DesktopEntry* entry = index().byExecName(program.exeName);
        // The executable's name is tried first. The short command name helps where the executable
        // could not be read, and as a window class it is matched without regard to case.
        if (!entry && !program.comm.isEmpty())
            entry = index().byExecName(program.comm);
        if (!entry && !program.comm.isEmpty())
            entry = index().byWmClass(program.comm);
        if (!entry)
            continue;
        const QString exeName = (program.exeName.isEmpty() ? program.comm : program.exeName).toLower();
        // "Web Viewer" matches the wanted "viewer", and "viewer" matches a wanted "viewer-bin".
        // The executable's name has to be equal, not just contained. The first match in process-id
        // order wins, which tends to be the program started earliest.
        if (containsEitherWay(entry->name.toLower(), wanted) || exeName == wanted ||
            containsEitherWay(entry->id.toLower(), wanted))
            return iconOf(*entry);
    }
    return std::nullopt;
}

// "helper" is tested before the ending. "sshd" counts as a daemon, while "cmd" is too short and
// "shared" ends in "ed", so both get the default icon.
QIcon ProcessIconService::fallbackIcon(const QString& name) const {
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("helper")))
        return helperIcon_;
    if (lower.size() >= 4 && lower.endsWith(QLatin1Char('d')) && !lower.endsWith(QLatin1String("ed")))
        return daemonIcon_;
    return defaultAppIcon_;
}

} // namespace tarnwick::dashboard
