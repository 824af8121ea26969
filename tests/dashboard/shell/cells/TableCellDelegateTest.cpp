#include "dashboard/shell/cells/TableCellDelegate.h"
#include "tests/support/Screenshots.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

TEST(TableCellDelegate, TextSitsFourPixelsInAndIsCutAtTheEnd) {
    EXPECT_EQ(TableCellDelegate::textRect(QRect(10, 20, 100, 24)), QRect(14, 20, 92, 24));
    EXPECT_EQ(TableCellDelegate::cellFont().pointSize(), 12);

    QStandardItemModel model(3, 3);
    const QStringList texts = {"www.example.com:443",
                               "C \u2192 B \u2192 A",
                               "a very long process path that cannot fit in its column at all",
                               "1.5 KB",
                               "-",
                               "DomainSuffix :: example.com",
                               "连接失败",
                               "2.0 KB/s",
                               "0 B"};
    for (int i = 0; i < texts.size(); ++i)
        model.setItem(i / 3, i % 3, new QStandardItem(texts[i]));
    QTableView view;
    TableCellDelegate delegate;
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.resize(520, 140);
    view.setColumnWidth(0, 160);
    view.setColumnWidth(1, 120);
    view.setColumnWidth(2, 200);
    view.show();

    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    view.render(&image);
    EXPECT_TRUE(image.save(test::screenshotFolder() + "/dashboard-table-cells.png"));

    QStyleOptionViewItem option;
    option.initFrom(&view);
    const QSize hint = delegate.sizeHint(option, model.index(0, 0));
    const QFontMetrics metrics(TableCellDelegate::cellFont());
    EXPECT_EQ(hint.width(), metrics.horizontalAdvance(texts[0]) + 8);
}
