#pragma once
// Where Tarnwick keeps its files: the shared data folder and the per-user runtime folder.
// Tests move both with TARNWICK_DATA_DIR and TARNWICK_RUNTIME_DIR.

#include "common/error/Error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace tarnwick::paths {

class PathError : public Error {
public:
    explicit PathError(const std::string& description)
        : Error(ErrorCategory::Io, description) {}
};

// The data folder shared by both apps (usually ~/.local/share/tarnwick), created with mode 0700
// when missing; a failure to create it is ignored and the path is returned all the same.
QString appSupportDirectory();

// Creates `folder` (and its parents) when missing, ignoring failures; returns `folder`.
QString ensureDirectory(const QString& folder);

// "<data>/logs", "<data>/work", "<data>/profiles", "<data>/core" — created when missing.
QString logsDirectory();
QString workDirectory();

// Makes `folder` with mode 0700 when missing (its parents as usual) and checks that it is a real
// folder of this user (not a link), narrowing it to 0700 when others may use it. Returns why it
// cannot be used, or nothing.
std::optional<std::string> privateFolderProblem(const QString& folder);

// The per-user runtime folder, mode 0700: $XDG_RUNTIME_DIR/tarnwick, or /tmp/tarnwick-<uid>.
// A folder that cannot be made private to this user (it belongs to someone else, is a link or
// not a folder) is refused for "<cache>/tarnwick/run" (~/.cache unless XDG_CACHE_HOME), with a
// warning through log::report. Throws PathError only when that cannot be used either.
QString runtimeDirectory();

// "<runtime>/tarnwick.sock": the core's control socket used by both apps. TARNWICK_CORE_SOCKET
// overrides it.
QString coreSocketPath();

// "<runtime>/tarnwick.pid".
QString pidFilePath();

// The installed resource folder (starter profile, web UI, GEO databases, country outlines):
// TARNWICK_RESOURCES_DIR, else "<program folder>/../share/tarnwick" when it exists, else the
// program's own folder (a build tree, where the built resources sit beside the programs).
QString resourceDirectory();

// The folders a resource file is looked for in, in this order: the folder TARNWICK_RESOURCES_DIR
// names (when set), the installed share folder "<program folder>/../share/tarnwick", the program's
// own folder. The scripts point the variable at the source tree, which lacks the built
// resources, so a file missing there is still found in the build or install tree.
QStringList resourceSearchFolders(const QString& variableFolder, const QString& programFolder);
// The same for this process.
QStringList resourceSearchFolders();
// The first of `folders` holding `relativePath` as a readable file; none when none holds it.
std::optional<QString> findResourceIn(const QStringList& folders, const QString& relativePath);
// findResourceIn over this process's search folders.
std::optional<QString> findResource(const QString& relativePath);

} // namespace tarnwick::paths
