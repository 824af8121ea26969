#pragma once
// A proxy group's menu item as the icon task sees it: records the icons it is given.

#include "menubar/desktop/GroupIconTask.h"

#include <QList>
#include <QObject>

namespace tarnwick::test {

class FakeGroupIconView : public QObject, public GroupIconView {
    Q_OBJECT
    Q_INTERFACES(tarnwick::GroupIconView)
public:
    void updateIcon(const std::optional<QImage>& image) override { icons.append(image); }
    QList<std::optional<QImage>> icons;
};

} // namespace tarnwick::test
