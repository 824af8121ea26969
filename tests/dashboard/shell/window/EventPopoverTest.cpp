/*
 * Checks the popover that lists application events, first alone and then within a wider pass over
 * the window's texts. The first two tests need no window: one drives an EventManager and watches
 * what the popover shows, the other checks the string that eventMetaLine builds. The fixture test
 * goes through two languages, builds a window for each and hands the widgets to one helper that
 * counts their whole texts and saves a picture. The language is set globally, so it is chosen
 * before the widgets are built and set back to English at the end.
 */
#include "dashboard/shell/window/EventPopover.h"
#include "common/i18n/Localization.h"
#include "dashboard/overview/OverviewToolbar.h"
#include "dashboard/shell/window/SidebarView.h"
#include "tests/dashboard/shell/window/WindowFixture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

TEST(EventPopover, FollowsTheLogAndClearsEveryLevel) {
    EventManager events;
    EventPopover popover(events, false);
    popover.show();
    EXPECT_GE(popover.width(), 280);
    auto* empty = popover.findChild<QLabel*>("noEvents");
    auto* clear = popover.findChild<QPushButton*>("clearEvents");
    auto* list = popover.findChild<QScrollArea*>("eventList");
    // isVisible() is true only when the widget and its parents are shown, which is why the popover
    // is shown before these checks.
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(clear->isVisible());

    const QDateTime when = QDateTime::currentDateTime();
    // Messages are shown as they are, never as markup.
    AppEvent markup = AppEvent::make(EventSource::core, EventLevel::warning, "x", when);
    markup.message = "<b>core</b> lost";
    events.add(markup);
    EXPECT_TRUE(clear->isVisible());
    EXPECT_FALSE(empty->isVisible());
    auto* message = popover.findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), "<b>core</b> lost");

    // Even i adds an info entry and odd i an error; with the warning above, all three levels have
    // been added before the button clears them.
    for (int i = 0; i < 30; ++i)
        events.add(AppEvent::make(EventSource::network, i % 2 ? EventLevel::error : EventLevel::info,
                                  "overview.noEvents", when));
    // The list gets its new height only once pending layout events have run.
    QApplication::processEvents();
    EXPECT_LE(list->height(), 200);
    clear->click();
    EXPECT_TRUE(events.events().isEmpty());
    EXPECT_TRUE(empty->isVisible());
}

TEST(EventPopover, MetaLineEndsWithTheLocalStamp) {
    // The stamp is built in local time, so the expected text holds in any time zone; 9:05 also
    // shows that single digits are padded.
    AppEvent event = AppEvent::make(EventSource::core, EventLevel::info, "x",
                                    QDateTime(QDate(2025, 2, 3), QTime(9, 5), Qt::LocalTime));
    const QString line = eventMetaLine(event);
    EXPECT_TRUE(line.endsWith(" · 2025/02/03 09:05")) << line.toStdString();
    EXPECT_TRUE(line.startsWith(title(EventSource::core)));
}

// In English and Chinese, each text whole inside its parent: the window on the overview, each
// page's controls, the popover empty and with entries, and the three questions (pictures when
// asked for).
using WindowTexts = test::WindowFixture;

TEST_F(WindowTexts, ShowWholeInEnglishAndChinese) {
    // The minimum count keeps the check from passing on a widget that shows no text at all.
    const auto expectShown = [](QWidget& widget, const QString& name, int atLeast) {
        QApplication::processEvents();
        EXPECT_GE(test::expectTextsShownWhole(widget), atLeast) << name.toStdString();
        EXPECT_TRUE(test::saveScreenshot(widget.grab(), name + QStringLiteral(".png")));
    };
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        SCOPED_TRACE(language.toStdString());
        i18n::setLanguage(language);
        MainWindow& window = makeWindow();
        window.show();
        expectShown(window, "dashboard-window-" + language, 1);
        for (SidebarItem page : {SidebarItem::overview, SidebarItem::logs, SidebarItem::connections,
                                 SidebarItem::proxies, SidebarItem::providers, SidebarItem::trafficStats,
                                 SidebarItem::topology, SidebarItem::routeMap}) {
            window.select(page);
            expectShown(*window.pageToolbar(), "dashboard-toolbar-" + rawValue(page) + "-" + language, 0);
        }
        window.select(SidebarItem::overview);

        // Each language has its own log, so the first popover really starts empty.
        EventManager local;
        {
            EventPopover popover(local, false);
            popover.show();
            expectShown(popover, "dashboard-events-empty-" + language, 1);
        }
        const QDateTime when = QDateTime::currentDateTime();
        // One entry of each level gives the three texts asked for below.
        local.add(AppEvent::make(EventSource::core, EventLevel::error, "overview.noEvents", when));
        local.add(
            AppEvent::make(EventSource::network, EventLevel::warning, "overview.systemProxy.message", when));
        local.add(AppEvent::make(EventSource::core, EventLevel::info, "overview.events.title", when));
        {
            EventPopover popover(local, false);
            popover.show();
            expectShown(popover, "dashboard-events-" + language, 3);
        }
        const QList<QPair<QString, ModalQuestion>> questions{
            {"config", overview::configSwitchQuestion()},
            {"systemproxy", overview::systemProxyQuestion(mirror->systemProxyEnabled())},
            {"enhancedmode", overview::enhancedModeQuestion(mirror->enhancedModeEnabled())}};
        for (const auto& [name, question] : questions) {
            std::unique_ptr<QMessageBox> box = makeQuestionBox(&window, question);
            // show() returns at once, where exec() would wait for an answer.
            box->show();
            expectShown(*box, "dashboard-confirm-" + name + "-" + language, 2);
            box->close();
        }
        window.close();
    }
    i18n::setLanguage("en");
}

} // namespace
