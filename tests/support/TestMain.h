#pragma once
// What the GoogleTest entries of the widget and the plain test programs share.

#include <QTemporaryDir>

namespace tarnwick::test {

// Points the app's data, runtime, settings and cache folders into `home`, and makes every
// fakecore started from this test program end with it.
void isolateFromUserFolders(const QTemporaryDir& home);

// Runs the selected tests. After each one, the calls still on their way back from worker threads
// are let resume before the next begins (or the program ends), so that a task the test left
// waiting finishes instead of being leaked; one that does not within a minute fails the program.
int runAllTests(int argc, char** argv);

} // namespace tarnwick::test
