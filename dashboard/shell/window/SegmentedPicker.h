#pragma once
// A segmented picker: one checkable button per choice, exactly one checked. Only a click by the
// user reports a choice; setCurrent only shows one.

#include <QButtonGroup>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

namespace tarnwick::dashboard {

class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    // Each choice: its id and its (already localised) title.
    SegmentedPicker(const QString& objectName, const QList<QPair<QString, QString>>& choices,
                    QWidget* parent = nullptr);

    // An id of no segment unchecks them all.
    void setCurrent(const QString& id);
    QString current() const;
    // As a click would.
    void choose(const QString& id);

Q_SIGNALS:
    void chosen(const QString& id);

private:
    QButtonGroup group_;
    QStringList ids_;
};

} // namespace tarnwick::dashboard
