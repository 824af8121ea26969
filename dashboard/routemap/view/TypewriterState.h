#pragma once
// The typed lines of the route map's introduction, shared by every introduction of the run so a
// view made again shows what was typed. A sequence begins at most once between two resets.

#include <QObject>
#include <QString>

namespace tarnwick::routemap {

class TypewriterState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The process's one instance (main thread).
    static TypewriterState& shared();

    QString line1;
    QString line2;
    QString line3;
    bool hasStarted = false;

    // Appends to line 1, 2 or 3 for index 0, 1 or 2; any later index is dropped.
    void append(int lineIndex, const QString& character);
    void setStarted(bool started);
    // Empty lines, not started.
    void reset();

Q_SIGNALS:
    void changed();
};

} // namespace tarnwick::routemap
