// The painted rows: delay badges, clicks (one turn later, then the menu closes), highlighting
// and its delegates, the group row's late icon, mode rows following a mode change.
#include "common/i18n/Localization.h"
#include "menubar/shell/DescriptionMenuItemView.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuHeaderView.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/ProxyGroupMenu.h"
#include "menubar/shell/ProxyGroupMenuItemView.h"
#include "menubar/shell/ProxyItemView.h"
#include "menubar/shell/ProxyModeViews.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"

#include <QAction>
#include <QCoreApplication>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/menubar/shell/FakeController.h"

namespace tarnwick::shell {
namespace {

// Exercises the row widgets and the group menu one at a time, without opening a real menu: the
// tests hand over the enclosing action, the close callback and the highlight calls that a menu
// would supply. A click is only queued, so the tests run the event loop before looking at its
// effects, while highlights, modes and controller changes show at once. Where data cannot prove
// the look, a row is painted and its pixels counted, or its text is laid out separately and the
// heights compared.
TEST(ProxyItemView, DelayBadgeColours) {
    i18n::setLanguage("en");
    struct Case {
        std::optional<qint64> delay;
        std::optional<MenuColor> color;
        QString text;
    };
    const QString timeout = i18n::localized("proxy.delay.timeout");
    // The bounds are tested on both sides: 1 to 399 is green, 400 to 799 orange, 800 and above
    // red. Zero and negative values read as a timeout in gray, which differs from no measurement
    // at all: that gives no badge.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},   {-1, MenuColor::gray, timeout},
        {0, MenuColor::gray, timeout},      {1, MenuColor::green, "1 ms"},
        {399, MenuColor::green, "399 ms"},  {400, MenuColor::orange, "400 ms"},
        {799, MenuColor::orange, "799 ms"}, {800, MenuColor::red, "800 ms"},
        {5000, MenuColor::red, "5000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay.value_or(-999));
        const auto badge = ProxyItemView::badgeFor(c.delay);
        // The assertion ties the badge to the expected colour, so the dereference of c.color below
        // is valid whenever there is a badge.
        ASSERT_EQ(badge.has_value(), c.color.has_value());
        if (badge) {
            EXPECT_EQ(badge->color, *c.color);
            EXPECT_EQ(badge->text, c.text);
        }
    }
}

// A row in its own item, as the menu hosts it.
struct HostedRow {
    QAction action;
    int clicks = 0;
    int closes = 0;
};

// The capsule is a pure function of the status and the missing profile's name, so it is tested
// without a widget.
TEST(MenuHeaderView, StatusWordDotAndTheLineUnderTheName) {
    i18n::setLanguage("en");
    struct Case {
        api::ConnectionStatus status;
        std::optional<QString> missing;
        const char* word;
        MenuColor dot;
        QString detail;
    };
    const QString missing = i18n::localized("status.missing_profile").arg("gone.yaml");
    // A missing profile turns the dot orange and fills the detail line only while the core is
    // connected or connecting. In the error state the error text wins and the dot stays gray; its
    // trailing newline is removed, so "Port 7890 is in use\n" is shown without the break.
    const Case cases[] = {
        {api::ConnectionStatus::connected(), std::nullopt, "status.running", MenuColor::green, ""},
        // The minimal configuration in place of the user's profile is no all-clear.
        {api::ConnectionStatus::connected(), "gone.yaml", "status.running", MenuColor::orange, missing},
        {api::ConnectionStatus::connecting(), "gone.yaml", "status.connecting", MenuColor::orange, missing},
        {api::ConnectionStatus::disconnected(), std::nullopt, "status.stopped", MenuColor::gray, ""},
        {api::ConnectionStatus::error("Core not installed"), std::nullopt, "status.stopped", MenuColor::gray,
         "Core not installed"},
        // A stopped core says why; no profile runs, missing or not.
        {api::ConnectionStatus::error("Port 7890 is in use\n"), "gone.yaml", "status.stopped",
         MenuColor::gray, "Port 7890 is in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const KernelStatusCapsule capsule = KernelStatusCapsule::from(c.status, c.missing);
        EXPECT_EQ(capsule.text, i18n::localized(c.word));
        EXPECT_EQ(capsule.dotColor, c.dot);
        EXPECT_EQ(capsule.detail, c.detail);
    }
}

TEST(MenuHeaderView, FollowsTheMissingProfileWhileOpen) {
    i18n::setLanguage("en");
    test::FakeController controller;
    // Declared after the controller it listens to, so it is destroyed first. Later changes reach
    // it through the controller, with no call from the test.
    MenuHeaderView header(&controller);
    EXPECT_TRUE(header.toolTip().isEmpty());
    controller.setMissingProfile("gone.yaml");
    EXPECT_EQ(header.capsule().detail, i18n::localized("status.missing_profile").arg("gone.yaml"));
    EXPECT_EQ(header.toolTip(), header.capsule().detail);
    // Drawn whole, wrapped: its end says what runs instead.
    header.resize(header.sizeHint());
    const QStringList lines = header.detailLines();
    EXPECT_GT(lines.size(), 1);
    // Joining the lines with spaces and collapsing whitespace undoes the wrapping. Any text cut
    // off or elided would make the two sides differ.
    EXPECT_EQ(lines.join(' ').simplified(), header.capsule().detail.simplified());
    EXPECT_TRUE(test::saveScreenshot(header.grab().toImage(), "menu-header-missing-profile.png"));
    const int tall = header.height();
    controller.setMissingProfile(std::nullopt);
    // The test does not resize the header after this change: it has to give up the height of the
    // detail line by itself when the profile is found again.
    EXPECT_LT(header.height(), tall);
    EXPECT_TRUE(header.toolTip().isEmpty());
    controller.setStatus(api::ConnectionStatus::error("Core stopped unexpectedly (exit status 9)"));
    EXPECT_EQ(header.toolTip(), "Core stopped unexpectedly (exit status 9)");
}

// Running the action later lets the click event finish before the action changes or closes the
// menu.
TEST(ProxyItemView, ClickRunsTheActionOnceOnTheNextTurnThenCloses) {
    HostedRow host;
    auto* row = new ProxyItemView("HK", 120, false, [&] { ++host.clicks; });
    row->setEnclosingAction(&host.action);
    row->setCloseMenu([&] { ++host.closes; });
    row->click();
    // Still zero directly after click(): the action must not run inside the call. One pass of the
    // event loop then delivers both the action and the close, once each.
    EXPECT_EQ(host.clicks, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(host.clicks, 1);
    EXPECT_EQ(host.closes, 1);
    // The row has no parent, so the test releases it, while the action and the counters it refers
    // to still exist.
    delete row;
}

// The pending click is bound to the row's lifetime. A menu that is rebuilt between the click and
// the next turn drops its rows, and their actions with them.
TEST(ProxyItemView, RowReleasedBeforeItsClickRunsDoesNothing) {
    int clicks = 0;
    auto* row = new ProxyItemView("HK", std::nullopt, false, [&] { ++clicks; });
    row->click();
    delete row;
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 0);
}

TEST(DescriptionMenuItemView, ClosesTheMenuAlsoWithoutAnAction) {
    int closes = 0;
    // The null action is valid input: there is nothing to run, but the close callback is still
    // called.
    DescriptionMenuItemView row("System proxy", "Points the desktop at the core", false, nullptr);
    row.setCloseMenu([&] { ++closes; });
    row.click();
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    // A click does not tick the box by itself; the check state changes only when the row is told
    // so.
    EXPECT_FALSE(row.isChecked());
}

// The system proxy and enhanced mode rows read as switches when off too: a box at the start
// edge in both states, ticked only when on.
TEST(DescriptionMenuItemView, ShowsItsBoxOnAndOff) {
    // Counts pixels in columns 3 to 18 whose lightness differs from the background by more than 40
    // on the 0 to 255 scale. The background is taken from the row itself, at (2, 2), so the count
    // works with a light or a dark palette; that pixel has to stay free of drawing.
    const auto leadingInk = [](bool checked) {
        DescriptionMenuItemView row("System proxy", "Points the desktop at the core", checked, nullptr);
        row.resize(300, row.sizeHint().height());
        const QImage image = row.grab().toImage();
        const QColor background = image.pixelColor(2, 2);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 3; x < 19; ++x) {
                if (std::abs(image.pixelColor(x, y).lightness() - background.lightness()) > 40)
                    ++inked;
            }
        }
        return inked;
    };
    const int off = leadingInk(false);
    // Both limits are loose, as the exact count varies with style and rendering: at least 20
    // pixels for the empty box, and more than 5 on top of that for the tick.
    EXPECT_GE(off, 20) << "no box while off";
    EXPECT_GT(leadingInk(true), off + 5) << "no tick while on";
}

TEST(MenuItemBaseView, DisabledItemIsNeverDrawnHighlighted) {
    QAction action;
    ProxyItemView row("HK", std::nullopt, false, nullptr);
    // The flag is set once and stays set. Whether the highlight is drawn is worked out from the
    // flag, the presence of an action and its enabled state, so the checks below change without
    // another setHighlighted().
    row.setHighlighted(true);
    EXPECT_FALSE(row.isDrawnHighlighted()); // no item yet
    row.setEnclosingAction(&action);
    EXPECT_TRUE(row.isDrawnHighlighted());
    action.setEnabled(false);
    EXPECT_FALSE(row.isDrawnHighlighted());
}

TEST(ProxyGroupMenu, DelegatesHearHighlightsAndCloseAndReleasedOnesAreDropped) {
    ProxyGroupMenu menu;
    QAction* first = menu.addAction("first");
    QAction* second = menu.addAction("second");
    // The rows are made without a parent so that the test can delete one while the menu still has
    // an entry for it. The actions belong to the menu and outlive both rows.
    auto* a = new ProxyItemView("a", std::nullopt, false, nullptr);
    auto* b = new ProxyItemView("b", std::nullopt, false, nullptr);
    a->setEnclosingAction(first);
    b->setEnclosingAction(second);
    menu.addHighlightDelegate(a, a);
    menu.addHighlightDelegate(b, b);

    // The menu passes the highlighted action to its delegates, and a row lights up if that action
    // is its own; didClose() then clears the highlight.
    menu.willHighlight(second);
    EXPECT_FALSE(a->isHighlighted());
    EXPECT_TRUE(b->isHighlighted());
    menu.didClose();
    EXPECT_FALSE(b->isHighlighted());

    delete a;
    // Deleting a row does not shorten the list at once. The stale entry stays until the menu next
    // goes through its delegates, and must not be dereferenced on the way.
    EXPECT_EQ(menu.highlightDelegateCount(), 2);
    menu.didClose(); // a released entry is skipped
    menu.willHighlight(first);
    EXPECT_EQ(menu.highlightDelegateCount(), 1);
    delete b;
}

TEST(ProxyGroupMenuItemView, SelectionOfItsOwnGroupOnly) {
    ProxyGroupMenuItemView row("Proxy", "HK");
    // A selection change is told to rows of all groups, so the row compares the group name before
    // it takes the node.
    row.handleSelectionChanged("Other", "JP");
    EXPECT_EQ(row.value(), "HK");
    row.handleSelectionChanged("Proxy", "JP");
    EXPECT_EQ(row.value(), "JP");
}

TEST(ProxyGroupMenuItemView, LateIconMovesTheTitleAndASecondOneOnlySwaps) {
    ProxyGroupMenuItemView row("Proxy", "HK");
    EXPECT_EQ(row.titleLeft(), kRowTitleLeft); // where the labels of rows with an icon start
    // An icon that could not be had arrives as an empty optional and leaves the row without one.
    row.updateIcon(std::nullopt);
    EXPECT_FALSE(row.hasIcon());
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    row.updateIcon(icon);
    EXPECT_TRUE(row.hasIcon());
    // The offset is set, not added to, so a second icon leaves the title at 40 instead of pushing
    // it further.
    EXPECT_EQ(row.titleLeft(), 40);
    row.updateIcon(icon);
    EXPECT_EQ(row.titleLeft(), 40);

    ProxyGroupMenuItemView withSymbol("Profile", "home", "square.stack.3d.up", MenuColor::orange);
    // A symbol given at construction takes a different start, 38, from that of a late image, 40.
    // The width hint stays within 330.
    EXPECT_EQ(withSymbol.titleLeft(), 38);
    EXPECT_LE(withSymbol.sizeHint().width(), 330);
}

TEST(ProxyModeViews, FollowTheMode) {
    i18n::setLanguage("en");
    ProxyModeMenuItemView row("Proxy Mode", ProxyMode::rule, MenuColor::blue);
    EXPECT_EQ(row.value(), i18n::localized("proxy_mode.rule"));
    row.updateMode(ProxyMode::global);
    EXPECT_EQ(row.currentMode(), ProxyMode::global);
    EXPECT_EQ(row.value(), i18n::localized("proxy_mode.global"));

    ProxyModeOptionView rule("Rule", "rules decide", ProxyMode::rule, true, nullptr);
    ProxyModeOptionView global("Global", "all through one", ProxyMode::global, false, nullptr);
    // Each option compares the announced mode with its own and does not toggle. Going to global,
    // back to rule and to global again shows that the check mark leaves and returns, with exactly
    // one option checked each time.
    for (ProxyMode mode : {ProxyMode::global, ProxyMode::rule, ProxyMode::global}) {
        rule.handleProxyModeChanged(mode);
        global.handleProxyModeChanged(mode);
        EXPECT_EQ(rule.isChecked(), mode == ProxyMode::rule);
        EXPECT_EQ(global.isChecked(), mode == ProxyMode::global);
    }
}

// A line of text as tall as it is laid out, fallback fonts included.
int laidOutHeight(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    // No width is set on the line, so endLayout() is what lays the whole text out on it; its
    // height is valid only after this call.
    layout.endLayout();
    // Rounded up because widget heights are whole pixels: a line of 17.2 needs 18.
    return int(std::ceil(line.height()));
}

// Chinese lines are taller than the menu font's own line: the mode options grow to hold both
// lines instead of cutting the description at the menu's edge.
TEST(ProxyModeViews, OptionRowsHoldBothLinesInEitherLanguage) {
    for (const char* language : {"en", "zh-Hans"}) {
        test::ScopedLanguage shown(QString::fromLatin1(language));
        for (const char* mode : {"proxy_mode.rule", "proxy_mode.global", "proxy_mode.direct"}) {
            const QString title = i18n::localized(mode);
            // The description's key is the title's key with a suffix, such as
            // "proxy_mode.rule.description", so both texts come from the language of this pass.
            const QString description = i18n::localized(QString::fromLatin1(mode) + ".description");
            SCOPED_TRACE(description.toStdString());
            ProxyModeOptionView row(title, description, ProxyMode::rule, false, nullptr);
            const int needed = 6 + laidOutHeight(MenuRowStyle::menuFont(), title) + 2 +
                               laidOutHeight(MenuRowStyle::descriptionFont(), description);
            // The height is read without showing or resizing the row, so the constructor must have
            // set it. It may exceed the usual two-line height but not fall below it, and the size
            // hint has to agree, or a layout going by the hint would cut the description.
            EXPECT_GE(row.height(), needed);
            EXPECT_GE(row.height(), MenuRowStyle::kTwoLineHeight);
            EXPECT_EQ(row.sizeHint().height(), row.height());
        }
    }
}

} // namespace
} // namespace tarnwick::shell
