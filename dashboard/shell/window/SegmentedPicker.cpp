/*
 * Lays out one checkable button per choice and gives it its index in ids_ as its number in the
 * group, so numbers and choice ids convert both ways. Clicks, real or through choose(), come out
 * as chosen(), while setCurrent() only moves the check. No segment is checked until one of these
 * happens.
 */
#include "dashboard/shell/window/SegmentedPicker.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace tarnwick::dashboard {

SegmentedPicker::SegmentedPicker(const QString& objectName, const QList<QPair<QString, QString>>& choices,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_.setExclusive(true);
    for (const auto& [id, title] : choices) {
        auto* segment = new QToolButton(this);
        segment->setObjectName(objectName + QLatin1Char('.') + id);
        segment->setText(title);
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        group_.addButton(segment, static_cast<int>(ids_.size()));
        layout->addWidget(segment);
        ids_ << id;
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&group_, &QButtonGroup::idClicked, this, [this](int index) { Q_EMIT chosen(ids_.value(index)); });
}

void SegmentedPicker::setCurrent(const QString& id) {
    // An unknown id gives -1, a number no segment has, so the lookup below finds no button.
    const auto index = ids_.indexOf(id);
    if (QAbstractButton* segment = group_.button(static_cast<int>(index))) {
        segment->setChecked(true);
        return;
    }
    // A value none of the segments stands for: none is checked.
    group_.setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, so this works only while
    // exclusivity is off.
    for (QAbstractButton* segment : group_.buttons())
        segment->setChecked(false);
    group_.setExclusive(true);
}

QString SegmentedPicker::current() const {
    // With no segment checked the number is -1, and value() then gives an empty string.
    return ids_.value(group_.checkedId());
}

void SegmentedPicker::choose(const QString& id) {
    const auto index = ids_.indexOf(id);
    // An unknown id does nothing. The current one is reported again, since clicking a checked
    // segment is still a click.
    if (QAbstractButton* segment = group_.button(static_cast<int>(index)))
        segment->click();
}

} // namespace tarnwick::dashboard

#include "moc_SegmentedPicker.cpp"
