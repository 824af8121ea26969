#pragma once
// The menu's icon task: loads a proxy group's icon and hands it, at 16 by 16, to the group's item.

#include "common/images/ImageLoader.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tarnwick {

// What the icon task needs of a proxy group's menu item view (the view implements it and names
// it with Q_INTERFACES).
class GroupIconView {
public:
    virtual ~GroupIconView() = default;
    // Main thread. No image: nothing changes.
    virtual void updateIcon(const std::optional<QImage>& image) = 0;
};

// The whole image stretched over 16 by 16 points (no aspect ratio kept), for the given pixel ratio.
QImage scaleToMenuIcon(const QImage& image, qreal devicePixelRatio = 1.0);

// Main thread. A view that is gone (before the task starts, or while the image loads) receives
// nothing; no download starts for a view that is already gone.
QCoro::Task<void> loadGroupIcon(QPointer<QObject> view, QString iconURL, ImageLoader& loader,
                                qreal devicePixelRatio = 1.0);

} // namespace tarnwick

#define TarnwickGroupIconView_iid "com.tarnwick.GroupIconView"
Q_DECLARE_INTERFACE(tarnwick::GroupIconView, TarnwickGroupIconView_iid)
