#pragma once
// Where tests write the pictures of windows and menus for review: <build>/screenshots.

#include <QString>

namespace tarnwick::test {

// Made on first use; TARNWICK_TEST_BINARY_DIR (else the current folder) is the build folder.
QString screenshotFolder();

} // namespace tarnwick::test
