#pragma once
// What the file at the core's path is, read from its first bytes: a program for this machine, or
// something the user put there by mistake (the compressed download, a program for another
// machine), which the start reports as such instead of as a profile error.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tarnwick::core {

enum class CoreFileKind {
    program,      // ELF for this machine, or a script ("#!")
    otherMachine, // ELF for another processor or word size
    compressed,   // gzip, xz, bzip2, zstd or zip: the download still packed
    notAProgram,  // anything else, an empty file included
};

// The first bytes of the file (64 are enough). Never fails.
CoreFileKind classifyCoreFile(QByteArrayView head);

// Reads the head of the file at `path`: nothing when it is a program or cannot be read (the
// launch reports that), else its kind.
std::optional<CoreFileKind> coreFileProblem(const QString& path);

} // namespace tarnwick::core
