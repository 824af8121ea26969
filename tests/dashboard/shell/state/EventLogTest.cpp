/*
 * Checks the dashboard's event log through its public calls: each log test builds its own
 * EventManager, adds entries and reads the list back, newest first. The last two tests need no
 * log: they cover the parsing of raw levels and sources, and the text an entry is given when made.
 */
#include "dashboard/shell/state/EventLog.h"

#include "common/i18n/Localization.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick::dashboard;

namespace {

// Takes the message as it stands, without the localization AppEvent::make applies, so tests can
// compare plain strings.
AppEvent entry(EventSource source, EventLevel level, const QString& message) {
    return AppEvent{QUuid::createUuid(), QDateTime::currentDateTimeUtc(), source, level, message};
}

} // namespace

TEST(EventLogTest, FiftyOneAddsKeepTheNewestFiftyNewestFirst) {
    EventManager log;
    QSignalSpy changes(&log, &EventManager::eventsChanged);
    for (int i = 0; i < 51; ++i)
        log.add(entry(EventSource::core, EventLevel::info, QString::number(i)));
    ASSERT_EQ(log.events().size(), 50);
    EXPECT_EQ(log.events().front().message, "50");
    // Messages run from "0" to "50", so the one entry dropped is the oldest, "0".
    EXPECT_EQ(log.events().back().message, "1");
    // Fifty single changes, then the insert and the trim of the 51st.
    EXPECT_EQ(changes.count(), 52);
}

TEST(EventLogTest, ClearingKernelErrorsKeepsKernelWarningsAndOtherSourcesInOrder) {
    EventManager log;
    log.add(entry(EventSource::network, EventLevel::error, "net error"));
    log.add(entry(EventSource::core, EventLevel::error, "lost 1"));
    log.add(entry(EventSource::core, EventLevel::warning, "kernel warning"));
    log.add(entry(EventSource::core, EventLevel::error, "lost 2"));
    log.add(entry(EventSource::config, EventLevel::info, "config"));
    log.clearKernelErrors();
    QStringList left;
    for (const AppEvent& e : log.events())
        left << e.message;
    // An entry goes only if it is both from the core and an error: "net error" fails the first
    // condition, "kernel warning" the second.
    EXPECT_EQ(left, (QStringList{"config", "kernel warning", "net error"}));
}

TEST(EventLogTest, HighestLevelIsNoneWhenEmptyAndTheMostSevereOtherwise) {
    EventManager log;
    EXPECT_FALSE(log.highestLevel());
    log.add(entry(EventSource::core, EventLevel::info, "a"));
    log.add(entry(EventSource::network, EventLevel::warning, "b"));
    log.add(entry(EventSource::core, EventLevel::info, "c"));
    // The warning sits between two infos, so taking just the newest or the oldest entry would fail
    // here.
    EXPECT_EQ(log.highestLevel(), EventLevel::warning);
    log.setEvents({});
    EXPECT_FALSE(log.highestLevel());
}

TEST(EventLogTest, RawValuesParseExactly) {
    EXPECT_FALSE(eventLevelFromRaw(0));
    EXPECT_FALSE(eventLevelFromRaw(4));
    EXPECT_EQ(eventLevelFromRaw(3), EventLevel::error);
    // The raw text for EventSource::core is "kernel", and case matters.
    EXPECT_EQ(eventSourceFromRaw("kernel"), EventSource::core);
    EXPECT_FALSE(eventSourceFromRaw("Kernel"));
}

TEST(EventLogTest, AnEntryKeepsItsMessageInTheLanguageOfTheMomentItWasMade) {
    const QString before = tarnwick::i18n::currentLanguage();
    tarnwick::i18n::setLanguage("en");
    const AppEvent english =
        AppEvent::make(EventSource::core, EventLevel::error, "event.kernel.disconnected", QDateTime());
    tarnwick::i18n::setLanguage("zh-Hans");
    const AppEvent chinese =
        AppEvent::make(EventSource::core, EventLevel::error, "event.kernel.disconnected", QDateTime());
    // Restored before the checks, which name their language explicitly, so later tests in this
    // process do not inherit zh-Hans.
    tarnwick::i18n::setLanguage(before);
    EXPECT_EQ(english.message, tarnwick::i18n::localizedIn("en", "event.kernel.disconnected"));
    EXPECT_EQ(chinese.message, tarnwick::i18n::localizedIn("zh-Hans", "event.kernel.disconnected"));
    EXPECT_NE(english.message, chinese.message);
    EXPECT_NE(english.id, chinese.id);
}
