#pragma once
// Runs a desktop settings tool with an argument list and a time limit, collecting its output.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tarnwick::platform {

struct ToolRun {
    bool finished = false; // started and ended by itself within the time limit
    int exitCode = -1;
    QByteArray output; // standard output, at most kMaxToolOutput bytes
    QString error;     // why it did not finish, or its standard error when it failed

    bool succeeded() const { return finished && exitCode == 0; }
};

inline constexpr qsizetype kMaxToolOutput = 1024 * 1024;
inline constexpr std::chrono::milliseconds kToolTimeout{10000};

// Blocks until the tool ends; a tool still running after `timeout` is killed.
ToolRun runTool(const QString& program, const QStringList& arguments,
                std::chrono::milliseconds timeout = kToolTimeout);

} // namespace tarnwick::platform
