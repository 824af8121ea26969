#include "menubar/shell/MenuFit.h"

#include "common/names/ShownName.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace tarnwick::shell {

namespace {

// The application's style, but menus scroll (some styles break tall menus into columns, which
// run off the screen and cover the parent menu).
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* scrollingMenuStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle;
        style->setParent(qApp); // goes with the application, after its menus
    }
    return style;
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
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        if (menu->style() != scrollingMenuStyle())
            menu->setStyle(scrollingMenuStyle());
        capHeight(menu); // the screen is known for sure only now
    });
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

} // namespace tarnwick::shell
