#pragma once
// Pictures of windows and menus for a person to look at, written only when asked for: the
// environment variable TARNWICK_SCREENSHOTS names the folder (a relative one is taken from the
// build folder). A test's checks never rest on the picture being written.

#include <QString>

namespace tarnwick::test {

// The folder TARNWICK_SCREENSHOTS names, made on first use; empty when no pictures are asked for.
// TARNWICK_TEST_BINARY_DIR (else the current folder) is the build folder.
QString screenshotFolder();

// Writes `picture` (a QImage or a QPixmap) as <folder>/<name> when pictures are asked for. False
// only when they are and it could not be written.
template <typename Picture>
requires requires(const Picture& picture, const QString& path) {
    picture.save(path);
}
bool saveScreenshot(const Picture& picture, const QString& name) {
    const QString folder = screenshotFolder();
    return folder.isEmpty() || picture.save(folder + QLatin1Char('/') + name);
}

} // namespace tarnwick::test
