// The box that says routine news when the desktop has no notification service.
#include "menubar/app/RoutineNotice.h"
#include "common/i18n/Localization.h"
#include "tests/support/ScopedLanguage.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// Qt's standard buttons read English whatever the app's language; the box's one button is the
// app's own text, and Enter presses it.
TEST(RoutineNotice, ItsOneButtonSpeaksTheAppsLanguage) {
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        SCOPED_TRACE(language.toStdString());
        test::ScopedLanguage scoped(language);
        RoutineNotice notice;
        notice.show(QStringLiteral("Configuration Switched"), QStringLiteral("Now using Work."),
                    QStringLiteral("config.switched"));
        QMessageBox* box = notice.box();
        ASSERT_NE(box, nullptr);
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first()->text(), i18n::localizedIn(language, QStringLiteral("common.ok")));
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), buttons.first());
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
    }
}

// A later piece of news replaces the text of the one box and brings it to the front: the box may
// have gone behind the window the user clicked in since.
TEST(RoutineNotice, LaterNewsComesToTheFrontInTheSameBox) {
    RoutineNotice notice;
    notice.show(QStringLiteral("Configuration Switched"), QStringLiteral("Now using Work."),
                QStringLiteral("config.switched"));
    QMessageBox* box = notice.box();
    ASSERT_NE(box, nullptr);
    struct Raises : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ZOrderChange)
                ++count;
            return false;
        }
    } raises;
    box->installEventFilter(&raises);
    notice.show(QStringLiteral("Configuration Switched"), QStringLiteral("Now using Home."),
                QStringLiteral("config.switched"));
    EXPECT_EQ(notice.box(), box);
    EXPECT_EQ(box->informativeText(), "Now using Home.");
    EXPECT_EQ(raises.count, 1);
}

// A subscription added and the switch to it are one piece of news, in whichever order they come:
// one box says both, the addition first; news after that replaces it as usual.
TEST(RoutineNotice, ASubscriptionAddedAndTheSwitchToItShareOneBox) {
    const QString added = QStringLiteral("The subscription was added and selected.");
    const QString switched = QStringLiteral("Now using Office.");
    for (const bool addedFirst : {true, false}) {
        SCOPED_TRACE(addedFirst ? "added first" : "switched first");
        RoutineNotice notice;
        if (addedFirst) {
            notice.show(QStringLiteral("Done"), added, RoutineNotice::kSubscriptionAdded);
            notice.show(QStringLiteral("Configuration Switched"), switched,
                        QStringLiteral("config.switched"));
        } else {
            notice.show(QStringLiteral("Configuration Switched"), switched,
                        QStringLiteral("config.switched"));
            notice.show(QStringLiteral("Done"), added, RoutineNotice::kSubscriptionAdded);
        }
        QMessageBox* box = notice.box();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Done");
        EXPECT_EQ(box->informativeText(), added + "\n\n" + switched);

        notice.show(QStringLiteral("Configuration Switched"), QStringLiteral("Now using Home."),
                    QStringLiteral("config.switched"));
        EXPECT_EQ(notice.box(), box);
        EXPECT_EQ(box->informativeText(), "Now using Home.");
    }
}

} // namespace
} // namespace tarnwick::app
