#include "menubar/shell/MenuFit.h"

#include "common/names/ShownName.h"
#include "menubar/shell/MenuRowStyle.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QWidgetAction>

#include <algorithm>

namespace tarnwick::shell {

namespace {

const char* const kAlignedProperty = "tarnwickAlignedItems";

// Where the style puts an item's label, from the item's left edge: its frame and margin, the
// icon column (the menu keeps 20 pixels for 16-pixel icons), and the margin after it.
int styleLabelLeft(const QStyle* style, const QWidget* menu) {
    QStyleOptionMenuItem probe;
    probe.initFrom(menu);
    probe.maxIconWidth = 20;
    probe.menuItemType = QStyleOptionMenuItem::Normal;
    probe.text = QStringLiteral("M");
    probe.rect = QRect(0, 0, 200, 24);
    probe.palette.setColor(QPalette::Window, Qt::white);
    probe.palette.setColor(QPalette::Button, Qt::white);
    probe.palette.setColor(QPalette::Text, Qt::black);
    probe.palette.setColor(QPalette::ButtonText, Qt::black);
    probe.palette.setColor(QPalette::WindowText, Qt::black);
    QImage image(probe.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        style->drawControl(QStyle::CE_MenuItem, &probe, &painter, menu);
    }
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 128)
                return x - 1; // the glyph's side bearing
        }
    }
    return kRowTitleLeft;
}

// The application's style, but menus scroll (some styles break tall menus into columns, which
// run off the screen and cover the parent menu); in menus that host painted rows the style's own
// items line up with them.
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item || item->menuItemType == QStyleOptionMenuItem::Separator ||
            !widget || !widget->property(kAlignedProperty).toBool()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        if (labelShift_ < 0)
            labelShift_ = std::max(0, kRowTitleLeft - styleLabelLeft(baseStyle(), widget));
        QStyleOptionMenuItem shifted(*item);
        if (shifted.state & State_Selected) {
            // The painted rows' backdrop; the style's own fill goes.
            QPainterPath path;
            path.addRoundedRect(QRectF(item->rect).adjusted(6, 0, -6, 0), 6, 6);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(path, MenuRowStyle::highlightColor());
            painter->restore();
            shifted.palette.setBrush(QPalette::Highlight, Qt::transparent);
        }
        shifted.rect.adjust(labelShift_, 0, 0, 0);
        QProxyStyle::drawControl(element, &shifted, painter, widget);
    }

private:
    mutable int labelShift_ = -1;
};

QStyle* scrollingMenuStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle;
        style->setParent(qApp); // goes with the application, after its menus
    }
    return style;
}

// Rows hosted as widgets draw over their menu, which clips only its own items: where the menu
// shows a scroll arrow, a row would be drawn over the arrow. Before the menu paints, each row is
// masked to the band between the arrows' strips (the arrows then have their strips to
// themselves, and a pointer there scrolls instead of reaching the row).
class ScrollerStrips : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint || event->type() == QEvent::Show)
            keepRowsOutOfStrips(static_cast<QMenu*>(watched));
        return false;
    }

private:
    static QRect firstItem(const QMenu* menu, const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            const QRect rect = menu->actionGeometry(action);
            if (!rect.isEmpty())
                return rect;
        }
        return {};
    }

    static QRect lastItem(const QMenu* menu, const QList<QAction*>& actions) {
        for (auto it = actions.crbegin(); it != actions.crend(); ++it) {
            const QRect rect = menu->actionGeometry(*it);
            if (!rect.isEmpty())
                return rect;
        }
        return {};
    }

    static void keepRowsOutOfStrips(QMenu* menu) {
        const QList<QAction*> actions = menu->actions();
        const QRect first = firstItem(menu, actions);
        if (first.isEmpty())
            return;
        const QStyle* style = menu->style();
        const int frame = style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu) +
                          style->pixelMetric(QStyle::PM_MenuVMargin, nullptr, menu);
        const int strip = style->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, menu);
        const QMargins margins = menu->contentsMargins();
        int top = frame + margins.top();
        int bottom = menu->height() - frame - margins.bottom();
        // The menu shows an arrow where items lie beyond its edge.
        if (first.top() < top)
            top += strip;
        if (lastItem(menu, actions).bottom() >= bottom)
            bottom -= strip;
        for (QAction* action : actions) {
            auto* hosting = qobject_cast<QWidgetAction*>(action);
            QWidget* row = hosting ? hosting->defaultWidget() : nullptr;
            if (!row || row->parentWidget() != menu)
                continue;
            const QRect shown = row->geometry();
            if (shown.top() >= top && shown.bottom() < bottom) {
                if (!row->mask().isEmpty())
                    row->clearMask();
                continue;
            }
            const QRect inBand = QRect(0, top - shown.top(), shown.width(), bottom - top) & row->rect();
            // An empty mask would show the whole row: a region beside it shows none of it.
            row->setMask(inBand.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(inBand));
        }
    }
};

QObject* scrollerStrips() {
    static QPointer<QObject> filter;
    if (!filter) {
        filter = new ScrollerStrips;
        filter->setParent(qApp);
    }
    return filter;
}

void capHeight(QMenu* menu) {
    const QScreen* screen = menu->screen() ? menu->screen() : QGuiApplication::primaryScreen();
    // Qt keeps a menu this far from the screen's edges.
    const int margin = menu->style()->pixelMetric(QStyle::PM_MenuDesktopFrameWidth, nullptr, menu);
    if (screen)
        menu->setMaximumHeight(screen->availableGeometry().height() - 2 * std::max(margin, 2));
}

} // namespace

void fitMenuToScreen(QMenu* menu) {
    menu->setToolTipsVisible(true);
    // Applied when the menu opens, before it lays itself out: most submenus never open, and a
    // style change costs more than building the menu.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { fitOpeningMenu(menu); });
}

void fitOpeningMenu(QMenu* menu) {
    if (menu->style() != scrollingMenuStyle())
        menu->setStyle(scrollingMenuStyle());
    menu->installEventFilter(scrollerStrips()); // once: installing it again only moves it first
    capHeight(menu);                            // the screen is known for sure only now
}

void alignItemsWithRows(QMenu* menu) {
    menu->setProperty(kAlignedProperty, true);
}

QString elidedName(const QString& name, const QFontMetrics& metrics, int width) {
    const QString shown = names::shownName(name);
    // elidedText lays the text out with fractional widths, which can exceed the rounded
    // advance of a name that fits exactly.
    if (metrics.horizontalAdvance(shown) <= width)
        return shown;
    return metrics.elidedText(shown, Qt::ElideMiddle, width);
}

bool isElided(const QString& name, const QFontMetrics& metrics, int width) {
    return metrics.horizontalAdvance(name) > width;
}

NameWidths::NameWidths()
    : metrics_(MenuRowStyle::menuFont())
    , exact_(MenuRowStyle::menuFont()) {}

namespace {

// A character that starts an emoji: flags (regional indicators) and the pictographic blocks, and
// the older symbol blocks that the emoji font also draws.
bool startsEmoji(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x25A0 && c <= 0x25FF);
}

} // namespace

const QRawFont& NameWidths::primaryFont() {
    // Loaded on the first emoji only: loading a font needs the GUI side of Qt, which a menu of
    // plain names (and a model built without a display) never asks for.
    if (!primary_)
        primary_ = QRawFont::fromFont(MenuRowStyle::menuFont());
    return *primary_;
}

int NameWidths::measuredWidth(const QString& shown) {
    // Text runs and emoji are shaped apart anyway (they come from different fonts), so their
    // exact widths add up to the whole's; only emoji the menu font itself lacks are split off.
    const bool mayHoldEmoji =
        std::any_of(shown.cbegin(), shown.cend(), [](QChar c) { return c.unicode() >= 0x2190; });
    if (!mayHoldEmoji)
        return metrics_.horizontalAdvance(shown);
    qreal width = 0;
    qsizetype runStart = 0;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, shown);
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end > 0; start = end, end = clusters.toNextBoundary()) {
        const QStringView cluster = QStringView(shown).mid(start, end - start);
        char32_t first = cluster.front().unicode();
        if (cluster.size() > 1 && cluster.front().isHighSurrogate() && cluster.at(1).isLowSurrogate())
            first = QChar::surrogateToUcs4(cluster.front(), cluster.at(1));
        const bool emoji =
            (startsEmoji(first) || cluster.contains(QChar(0xFE0F)) || cluster.contains(QChar(0x200D))) &&
            !primaryFont().supportsCharacter(first);
        if (!emoji)
            continue;
        if (start > runStart)
            width += exact_.horizontalAdvance(shown.mid(runStart, start - runStart));
        auto known = emoji_.find(cluster.toString());
        if (known == emoji_.end())
            known = emoji_.insert(cluster.toString(), exact_.horizontalAdvance(cluster.toString()));
        width += *known;
        runStart = end;
    }
    if (runStart == 0)
        return metrics_.horizontalAdvance(shown);
    if (runStart < shown.size())
        width += exact_.horizontalAdvance(shown.mid(runStart));
    return qRound(width);
}

NameWidths::Measured& NameWidths::measured(const QString& name) {
    const auto known = names_.find(name);
    if (known != names_.end())
        return *known;
    const int width = measuredWidth(names::shownName(name));
    if (names_.size() >= kMaxNames) {
        names_.clear();
        emoji_.clear();
    }
    return *names_.insert(name, Measured{width, QString()});
}

int NameWidths::width(const QString& name) {
    return measured(name).width;
}

QString NameWidths::elided(const QString& name, int width) {
    Measured& known = measured(name);
    if (width != kMaxNameWidth)
        return known.width <= width ? names::shownName(name)
                                    : metrics_.elidedText(names::shownName(name), Qt::ElideMiddle, width);
    if (known.elided.isNull()) {
        const QString shown = names::shownName(name);
        known.elided = known.width <= width ? shown : metrics_.elidedText(shown, Qt::ElideMiddle, width);
    }
    return known.elided;
}

} // namespace tarnwick::shell
