#include "common/boxes/WindowTitleRoom.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>

namespace tarnwick::boxes {

void fitWindowTitle(QMessageBox* box) {
    auto* grid = box ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
    if (!grid)
        return;
    // Title bars draw in a bold face; beside the title go the window's icon and its buttons.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    constexpr int kTitleBarRoom = 140;
    const int wanted = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
    const int margins = box->contentsMargins().left() + box->contentsMargins().right() +
                        grid->contentsMargins().left() + grid->contentsMargins().right();
    // The box takes its layout's minimum width (up to its own limits, where the text wraps).
    grid->addItem(new QSpacerItem(std::max(0, wanted - margins), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace tarnwick::boxes
