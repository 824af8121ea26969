#include "fuzz/support/FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace tarnwick::fuzz {

QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

std::optional<SplitInput> splitInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return std::nullopt;
    const std::size_t splits = std::min<std::size_t>(data[0], size - 1);
    return SplitInput{bytesOf(data + 1, splits), bytesOf(data + 1 + splits, size - 1 - splits)};
}

QList<QByteArrayView> splitBy(QByteArrayView input, QByteArrayView sizes) {
    QList<QByteArrayView> pieces;
    qsizetype at = 0;
    for (const char size : sizes) {
        if (at >= input.size())
            break;
        const qsizetype length = std::min<qsizetype>(qsizetype(std::uint8_t(size)) + 1, input.size() - at);
        pieces.append(input.sliced(at, length));
        at += length;
    }
    if (at < input.size())
        pieces.append(input.sliced(at));
    return pieces;
}

// The app's folders point into a private temporary folder, and the log folder's name is taken by
// a file so that the logger writes no file at all (a fuzzer logs millions of lines).
void redirectAppFolders() {
    static QTemporaryDir folder;
    const QString data = folder.filePath("data");
    QDir().mkpath(data);
    QFile blocker(data + "/logs");
    if (blocker.open(QIODevice::WriteOnly))
        blocker.close();
    qputenv("TARNWICK_DATA_DIR", QFile::encodeName(data));
    qputenv("TARNWICK_RUNTIME_DIR", QFile::encodeName(folder.filePath("runtime")));
    qputenv("HOME", QFile::encodeName(folder.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config")));
}

void require(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

} // namespace tarnwick::fuzz

// Weak: a target that needs a GUI application defines its own (see update_release_notes.cpp).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    tarnwick::fuzz::redirectAppFolders();
    return 0;
}
