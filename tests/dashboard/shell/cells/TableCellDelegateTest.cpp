/*
 * Checks that the table cell delegate, which takes shortcuts for speed, still draws what the plain
 * way of drawing gives. Most tests paint the same content twice, once through the delegate and
 * once through a reference built on QPainter::drawText or on the full style call, and demand equal
 * images. The references are the standard here: a change that alters a pixel fails even if the new
 * picture looks fine. The other tests pin the padding, the width hint and the way names with
 * control characters are drawn. Pictures are saved through the screenshot helper.
 */
#include "dashboard/shell/cells/TableCellDelegate.h"
#include "common/names/ShownName.h"
#include "tests/support/Screenshots.h"

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tarnwick;
using namespace tarnwick::dashboard;

TEST(TableCellDelegate, TextSitsFourPixelsInAndIsCutAtTheEnd) {
    // The padding is taken from both sides: x goes from 10 to 14 and the width from 100 to 92. Top
    // and height stay as they are, since the text is centred vertically when it is drawn.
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
    // Fills the grid row by row, so text 5 goes to row 1, column 2. The model takes ownership of
    // the items.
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
    EXPECT_TRUE(test::saveScreenshot(image, "dashboard-table-cells.png"));

    QStyleOptionViewItem option;
    option.initFrom(&view);
    const QSize hint = delegate.sizeHint(option, model.index(0, 0));
    const QFontMetrics metrics(TableCellDelegate::cellFont());
    // The advance of the text plus 4 pixels on each side, the same padding that textRect takes
    // away. A column of this width shows the text whole.
    EXPECT_EQ(hint.width(), metrics.horizontalAdvance(texts[0]) + 8);
}

namespace {

// A white cell with the painter set up as a table view sets it up, drawn by `draw`.
QImage paintedCell(const QSize& size, const QFont& font, const QTransform& transform,
                   Qt::LayoutDirection direction, const std::function<void(QPainter&)>& draw) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The painter is fully set up before the drawing function runs, so the reference and the
    // delegate start from the same state and a difference must come from their own drawing.
    painter.setTransform(transform);
    painter.setLayoutDirection(direction);
    painter.setFont(font);
    painter.setPen(Qt::black);
    draw(painter);
    return image;
}

// What the cell drew before it laid fitting texts out once: the elided text through drawText.
QImage referenceCell(const QSize& size, const QRect& rect, const QFont& font, Qt::Alignment alignment,
                     const QString& text, Qt::TextElideMode mode, const QTransform& transform,
                     Qt::LayoutDirection direction) {
    return paintedCell(size, font, transform, direction, [&](QPainter& painter) {
        // The text is shortened with the font set on the painter and to the width of the
        // rectangle, before any transform is applied.
        const QString elided = QFontMetrics(painter.font()).elidedText(text, mode, rect.width());
        painter.drawText(rect, int(alignment) | Qt::AlignVCenter, elided);
    });
}

QImage delegateCell(const QSize& size, const QRect& rect, const QFont& font, Qt::Alignment alignment,
                    const QString& text, Qt::TextElideMode mode, const QTransform& transform,
                    Qt::LayoutDirection direction) {
    return paintedCell(size, font, transform, direction, [&](QPainter& painter) {
        // Gets the unshortened text: measuring and cutting are the delegate's own work here, while
        // the reference does them by hand.
        TableCellDelegate::drawText(&painter, rect, alignment, text, mode);
    });
}

} // namespace

// Fitting texts are laid out once; every case must still give drawText's pixels exactly.
TEST(TableCellDelegate, DrawsTheSamePixelsAsTheElidedTextThroughDrawText) {
    const QFont font = TableCellDelegate::cellFont();
    const QFontMetrics metrics(font);
    const QString host = QStringLiteral("[TCP] 127.0.0.1:40000 --> www.example.com:443 match Match");
    // The width at which the text just fits. It must stay whole there and be cut one pixel below,
    // so a mistake of one in the comparison shows up.
    const int exact = metrics.horizontalAdvance(host);
    // The defaults describe the usual cell, so a row in the table names just what is special about
    // it.
    struct Case {
        QString name;
        QString text;
        int width;
        Qt::Alignment alignment = Qt::AlignLeft;
        Qt::TextElideMode mode = Qt::ElideRight;
        int height = 28;
        QTransform transform = {};
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    // Besides the plain fit, these are the texts and settings where a line laid out once could
    // differ from drawText: tabs, line breaks, spaces at the ends, ampersands and markup, mixed
    // directions, odd heights, and transforms that are not whole pixels.
    const QList<Case> cases = {
        {"fits", host, 600},
        {"exactly as wide", host, exact},
        {"a pixel short", host, exact - 1},
        {"cut at the start", host, 200, Qt::AlignLeft, Qt::ElideLeft},
        {"cut in the middle", host, 200, Qt::AlignLeft, Qt::ElideMiddle},
        {"markup stays text", "<b>bold?</b> &amp; <i>x</i> &", 400},
        {"Chinese", QStringLiteral("连接失败：对方关闭了连接"), 400},
        {"Chinese cut", QStringLiteral("连接失败：对方关闭了连接"), 60},
        {"right to left words", QStringLiteral("مرحبا بالعالم example"), 400},
        {"emoji and marks", QStringLiteral("ok \U0001F600 e\u0301 done"), 400},
        {"trailing spaces", "padded   ", 400},
        {"leading spaces", "   padded", 400},
        {"tab", "a\tb", 400},
        {"line break", "first\nsecond", 400},
        {"one character too wide", "W", 3},
        {"empty", "", 400},
        {"right aligned", "1.5 KB", 200, Qt::AlignRight},
        {"centred", "1.5 KB", 200, Qt::AlignHCenter},
        {"row lower than the text", host, 600, Qt::AlignLeft, Qt::ElideRight, 9},
        {"odd row height", host, 600, Qt::AlignLeft, Qt::ElideRight, 27},
        {"half-pixel offset", host, 600, Qt::AlignLeft, Qt::ElideRight, 28,
         QTransform::fromTranslate(0.5, 0.5)},
        {"scaled", host, 300, Qt::AlignLeft, Qt::ElideRight, 28, QTransform::fromScale(1.5, 1.5)},
        {"right-to-left painter", host, 600, Qt::AlignLeft, Qt::ElideRight, 28, {}, Qt::RightToLeft},
    };
    for (const Case& c : cases) {
        // The offset from the corner shows whether the position of the rectangle is respected,
        // which a rectangle at the origin would hide.
        const QRect rect(4, 3, c.width, c.height);
        const QSize size(c.width + 20, c.height + 10);
        // Twice the size leaves room for the transforms. In the scaled case the rectangle's right
        // edge lands at (4 + 300) * 1.5 = 456, and the image is 640 wide.
        const QImage want =
            referenceCell(size * 2, rect, font, c.alignment, c.text, c.mode, c.transform, c.direction);
        const QImage got =
            delegateCell(size * 2, rect, font, c.alignment, c.text, c.mode, c.transform, c.direction);
        EXPECT_EQ(got, want) << c.name.toStdString();
    }
}

// Shaped lines are kept from one cell to the next: a text met again in another font, at another
// resolution or in a narrower cell must still come out as drawText draws it there.
TEST(TableCellDelegate, ATextMetAgainIsDrawnForItsOwnFontResolutionAndWidth) {
    const QString text = QStringLiteral("DomainSuffix(example.com) using Proxy");
    QFont larger = TableCellDelegate::cellFont();
    larger.setPointSize(TableCellDelegate::kPointSize + 5);
    QFont bold = TableCellDelegate::cellFont();
    bold.setBold(true);
    struct Case {
        const char* name;
        QFont font;
        int dpi;
        int width;
    };
    // The order matters, since each case meets a text that earlier ones have already drawn. Font
    // size, weight, resolution and width change in turn, and the last case returns to the first
    // font and resolution after all the others.
    const QList<Case> cases = {
        {"first", TableCellDelegate::cellFont(), 96, 1000},
        {"larger font", larger, 96, 500},
        {"bold", bold, 96, 500},
        {"twice the resolution", TableCellDelegate::cellFont(), 192, 1000},
        {"narrower cell", TableCellDelegate::cellFont(), 96, 120},
        {"first again", TableCellDelegate::cellFont(), 96, 500},
    };
    for (const Case& c : cases) {
        const QRect rect(4, 3, c.width, 28);
        const auto draw = [&](const std::function<void(QPainter&)>& paint) {
            QImage image(QSize(c.width + 20, 38) * 2, QImage::Format_ARGB32_Premultiplied);
            // Images store their resolution per metre and an inch is 0.0254 metres: 96 becomes
            // 3780 and 192 becomes 7559.
            const int dotsPerMeter = qRound(c.dpi / 0.0254);
            // Set before the painter opens on the image, because the font's point size is turned
            // into pixels by the resolution of the device.
            image.setDotsPerMeterX(dotsPerMeter);
            image.setDotsPerMeterY(dotsPerMeter);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setLayoutDirection(Qt::LeftToRight); // as a view's painter
            painter.setFont(c.font);
            painter.setPen(Qt::black);
            paint(painter);
            return image;
        };
        const QImage want = draw([&](QPainter& painter) {
            const QString elided =
                QFontMetrics(painter.font()).elidedText(text, Qt::ElideRight, rect.width());
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, elided);
        });
        const QImage got = draw([&](QPainter& painter) {
            TableCellDelegate::drawText(&painter, rect, Qt::AlignLeft, text, Qt::ElideRight);
        });
        EXPECT_EQ(got, want) << c.name;
    }
}

namespace {

// The cell as it was drawn before the style's item panel was left out where it draws nothing.
class ReferenceDelegate final : public TableCellDelegate {
public:
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Text and icon are taken out of the option before the style sees it. The style then draws
        // the panel and whatever else the option still asks for, and the text is not painted
        // twice.
        const QString text = opt.text;
        const QIcon icon = (opt.features & QStyleOptionViewItem::HasDecoration) ? opt.icon : QIcon();
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* widget = opt.widget;
        // The style set on the view wins over the application's, which is what lets drawTable try
        // several styles.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        QRect rect = textRect(opt.rect);
        if (!icon.isNull()) {
            // Centred vertically in the row, at the left end of the padded area.
            const QRect iconRect(rect.left(), rect.top() + (rect.height() - kIconSize) / 2, kIconSize,
                                 kIconSize);
            icon.paint(painter, iconRect);
            // QRect::right() is the last pixel inside the rectangle, so the + 1 steps past the
            // icon before the gap is added.
            rect.setLeft(iconRect.right() + 1 + kIconSpacing);
        }
        // A cell without this role is cut at the end.
        const QVariant elide = index.data(kElideModeRole);
        const auto mode = elide.isValid() ? static_cast<Qt::TextElideMode>(elide.toInt()) : Qt::ElideRight;
        // Done after the icon has taken its part of the width, or a long text would be cut too
        // late.
        const QString elided = opt.fontMetrics.elidedText(text, mode, rect.width());
        // The view uses one painter for its cells, so the font and pen set here must not reach the
        // next one.
        painter->save();
        painter->setFont(opt.font);
        const QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        // A model's foreground colour arrives here as the palette's Text colour, put there by
        // initStyleOption. A selected cell uses HighlightedText instead.
        painter->setPen(opt.palette.color(
            group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        // Only the horizontal part of the cell's alignment is used; vertically the text is centred
        // whatever the model says.
        painter->drawText(rect, int(opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                          elided);
        painter->restore();
    }
};

// Neither the style nor the delegate is owned by the view. The view is local, so it is gone before
// the caller destroys either of them.
QImage drawTable(QStyle& style, QAbstractItemDelegate& delegate, QStandardItemModel& model, bool focused) {
    QTableView view;
    view.setStyle(&style);
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.setAlternatingRowColors(true);
    view.setShowGrid(false);
    view.resize(520, 220);
    view.setColumnWidth(0, 160);
    view.setColumnWidth(1, 120);
    view.setColumnWidth(2, 200);
    view.show();
    // NoUpdate moves the current cell without selecting it. Cell (1, 1) is then current and not
    // selected, and (2, 0) is selected and not current, so the two looks are tested apart.
    view.selectionModel()->setCurrentIndex(model.index(1, 1), QItemSelectionModel::NoUpdate);
    view.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select);
    if (focused) {
        // A widget has the focus only inside the active window, so setFocus alone would not be
        // enough for the focus frame.
        QApplication::setActiveWindow(&view);
        view.setFocus();
    }
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

} // namespace

// Plain, alternate, selected, current, coloured, iconed, checkable and disabled cells draw what
// they drew with the style asked for every cell, in Fusion and in a style that is always asked.
TEST(TableCellDelegate, LeavingOutTheEmptyItemPanelChangesNoPixel) {
    QStandardItemModel model(6, 3);
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 3; ++column)
            model.setItem(
                row, column,
                new QStandardItem(QStringLiteral("cell %1:%2 with some text").arg(row).arg(column)));
    }
    // From here each special look gets a cell of its own: background, foreground, icon, check box
    // and disabled.
    model.item(3, 0)->setBackground(QColor(200, 230, 255));
    model.item(3, 1)->setForeground(QColor(200, 0, 0));
    QPixmap square(16, 16);
    square.fill(Qt::darkGreen);
    model.item(4, 0)->setIcon(QIcon(square));
    model.item(4, 1)->setCheckable(true);
    model.item(4, 1)->setCheckState(Qt::Checked);
    model.item(5, 2)->setEnabled(false);
    for (const QString name : {"Fusion", "Windows"}) {
        std::unique_ptr<QStyle> style(QStyleFactory::create(name));
        ASSERT_TRUE(style) << name.toStdString();
        ReferenceDelegate plain;
        // Guards the comparison below: if focus changed nothing in the picture, the focused pass
        // would test the same thing as the unfocused one.
        EXPECT_NE(drawTable(*style, plain, model, true), drawTable(*style, plain, model, false))
            << name.toStdString() << ": the current cell shows its focus frame";
        for (bool focused : {false, true}) {
            // New delegates for each pass, so neither carries anything over from the pass before.
            ReferenceDelegate reference;
            TableCellDelegate delegate;
            EXPECT_EQ(drawTable(*style, delegate, model, focused),
                      drawTable(*style, reference, model, focused))
                << name.toStdString() << (focused ? " focused" : "");
        }
    }
}

// A name from the core is drawn as names::shownName shows it: an override in it cannot turn
// "Proxy" round and a line break cannot spill into the next row.
TEST(TableCellDelegate, DrawsNamesOnOneIsolatedLine) {
    // U+202E is the right-to-left override: text after it is displayed in reverse order. The line
    // feed tests the second half of the rule.
    const QString hostile = QString(QChar(0x202E)) + "Proxy\nsecond line";
    // The item delegate hands line feeds over as line separators.
    const QString handed = QString(hostile).replace('\n', QChar::LineSeparator);
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        QStandardItemModel model(1, 1);
        // The first picture gets the raw name and the second one the name already prepared by
        // shownName. Equal pictures mean that the delegate prepares raw names itself and that
        // doing so to a prepared name changes nothing on screen.
        model.setItem(0, 0, new QStandardItem(i == 0 ? hostile : names::shownName(handed)));
        QTableView view;
        TableCellDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(400, 60);
        view.setColumnWidth(0, 360);
        view.show();
        pictures[i] = QImage(view.size(), QImage::Format_ARGB32);
        pictures[i].fill(Qt::white);
        view.render(&pictures[i]);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_TRUE(test::saveScreenshot(pictures[0], "dashboard-table-hostile-name.png"));
}
