#pragma once
// Reads what the app's logger wrote during a test, as "<LEVEL> [Category] message" entries.

#include <QString>
#include <QStringList>

namespace tarnwick::test {

class LogCapture {
public:
    // Starts at the current end of the app's log file.
    LogCapture();

    // The entries written since construction, e.g. "<INFO> [Subscription] Loaded 3 subscriptions".
    QStringList entries() const;
    // Entries that contain `text`.
    QStringList matching(const QString& text) const;
    bool contains(const QString& entry) const { return entries().contains(entry); }

    // Points the app's logger into a private folder at debug level, every entry written (no
    // damping of repeats); runs once per test program, before the first test, when LogCapture.cpp
    // is part of it.
    static void installForTests();

private:
    qint64 start_ = 0;
};

} // namespace tarnwick::test
