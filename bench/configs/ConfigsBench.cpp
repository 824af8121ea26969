// The dashboard's configuration pages: a list of 200 configurations (50 subscriptions) from the
// tray app reaching the page, the same list again (cards kept by file name), and one apply of the
// advanced settings page (the locked merge-save and its post). Run offscreen:
// QT_QPA_PLATFORM=offscreen. Posts go to the session bus (nobody listens).
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/coreapi/AllocatorSettings.h"
#include "dashboard/configs/AdvancedSettingsModel.h"
#include "dashboard/configs/ConfigsPage.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/TrayMirror.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace tarnwick::dashboard::configs {
namespace {

// 200 entries, every fourth a subscription with figures; `round` changes the figures so that a
// list differs from the one before.
QVariantMap configList(int round) {
    QVariantList configs;
    for (int i = 0; i < 200; ++i) {
        QVariantMap entry{{"fileName", QStringLiteral("profile-%1.yaml").arg(i)},
                          {"displayName", QStringLiteral("Profile %1").arg(i)}};
        if (i % 4 == 0) {
            entry.insert("isSubscription", true);
            entry.insert("subscriptionId",
                         QUuid::createUuidV5(QUuid(), QString::number(i)).toString(QUuid::WithoutBraces));
            entry.insert("url", QStringLiteral("https://feed.example/%1").arg(i));
            entry.insert("updateInterval", 86400.0);
            entry.insert("lastUpdated", 1'700'000'000.0 + round);
            entry.insert("trafficUsed", qint64(1'000'000) * (i + round));
            entry.insert("trafficTotal", qint64(1'000'000'000));
            entry.insert("trafficExpire", qint64(1'800'000'000));
        }
        configs.append(entry);
    }
    return {{"configs", configs}, {"selectedConfig", "profile-0.yaml"}};
}

struct Fixture {
    QTemporaryDir dir;
    async::ManualClock clock;
    bus::DistributedNotifications notifications;
    DashboardBridge bridge{notifications, clock};
    DashboardConfigManager configManager{bridge};
    QSettings preferences{dir.filePath("prefs.ini"), QSettings::IniFormat};
    AdvanceSettingsStore store{dir.filePath("support"), {}};
    TrayMirror mirror{bridge, notifications, clock};
    std::unique_ptr<ConfigsPage> page;

    Fixture() {
        page = std::make_unique<ConfigsPage>(ConfigsPageServices{
            mirror, bridge, configManager, clock, [](const ModalQuestion&) { return false; },
            [](QWidget*) { return QString(); }, [] { return QDateTime::currentDateTime(); }});
        page->resize(1100, 700);
        page->show();
    }
};

// A new list (other figures, the cards kept and updated) after a page with the default item.
void BM_ApplyNewList(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        const QVariantMap list = configList(1);
        QApplication::processEvents();
        state.ResumeTiming();
        fixture.mirror.applyConfigsUpdate(list);
        QApplication::processEvents();
        benchmark::DoNotOptimize(fixture.page->cards().size());
    }
}
BENCHMARK(BM_ApplyNewList)->Unit(benchmark::kMillisecond);

// The figures changed on a page that already shows the 200 cards.
void BM_ApplyChangedFigures(benchmark::State& state) {
    Fixture fixture;
    fixture.mirror.applyConfigsUpdate(configList(0));
    const QVariantMap lists[2] = {configList(1), configList(2)};
    int round = 0;
    for (auto _ : state) {
        fixture.mirror.applyConfigsUpdate(lists[round++ % 2]);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ApplyChangedFigures)->Unit(benchmark::kMillisecond);

void BM_ApplyIdenticalList(benchmark::State& state) {
    Fixture fixture;
    const QVariantMap list = configList(0);
    fixture.mirror.applyConfigsUpdate(list);
    const int built = fixture.page->cardsBuilt();
    for (auto _ : state) {
        fixture.mirror.applyConfigsUpdate(list);
        QApplication::processEvents();
    }
    if (fixture.page->cardsBuilt() != built)
        state.SkipWithError("an identical list rebuilt cards");
}
BENCHMARK(BM_ApplyIdenticalList)->Unit(benchmark::kMillisecond);

// One switch of the advanced page: the locked merge-save of the shared file and one post.
void BM_AdvancedApply(benchmark::State& state) {
    Fixture fixture;
    AdvancedSettingsModel model(AdvancedSettingsServices{
        fixture.store, fixture.preferences, fixture.bridge, [] { return true; },
        [](QUrl) -> QCoro::Task<bool> { co_return true; }, fixture.dir.filePath("mihomo.log")});
    bool on = false;
    for (auto _ : state) {
        on = !on;
        model.setIpv6(on);
    }
}
BENCHMARK(BM_AdvancedApply)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarnwick::dashboard::configs

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("TARNWICK_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
