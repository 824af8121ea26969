// The proxies page with 100 groups of 1,000 members over 5,000 nodes, all with delays and
// previews on, at 1000 × 700 offscreen: the first paint of the assembled list, expanding one
// group, expanding all, and one scroll step with every card expanded. The widget count with
// every card expanded is reported as the counter "widgets".
//
// An expansion is animated. "Expand" is the whole work of the change without the waits between
// frames: the toggle, the animation jumped to its end, the layout and the paint of the
// expanded page. "Frame" is one frame halfway through the animation (the layout and paint at
// that height and opacity). "/cold" first forgets the shaped texts, as a first expansion finds
// them.
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/images/ImageLoader.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/screens/proxies/ShapedText.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/state/TrayMirror.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace tarnwick::dashboard::proxies {
namespace {

const QSize kSize(1000, 700);

QList<ProxyGroup> hundredGroups() {
    QList<ProxyGroup> groups;
    for (int g = 0; g < 100; ++g) {
        ProxyGroup group;
        group.id = QStringLiteral("group-%1").arg(g);
        group.name = QStringLiteral("Group %1").arg(g);
        group.type = g % 4 == 1 ? QStringLiteral("URLTest") : QStringLiteral("Selector");
        QHash<QString, qint64> delays;
        QHash<QString, QString> types;
        for (int m = 0; m < 1000; ++m) {
            const int node = (g * 37 + m) % 5000;
            const QString name = QStringLiteral("node-%1").arg(node);
            group.all.append(name);
            delays.insert(name, (node * 53) % 1200);
            types.insert(name, QStringLiteral("Shadowsocks"));
        }
        group.nodeDelays = delays;
        group.nodeTypes = types;
        group.now = group.all.first();
        groups.append(group);
    }
    return groups;
}

// The shared state a page needs, once for the process.
struct Environment {
    QTemporaryDir dir;
    QSettings preferences{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    AdvanceSettingsStore advance{dir.path(), [](const QString&) {}};
    async::ManualClock clock;
    bus::DistributedNotifications notifications{QDBusConnection(QStringLiteral("none"))};
    DashboardBridge bridge{notifications, clock};
    TrayMirror mirror{bridge, notifications, clock};
    PageFilters filters;
    ProxiesPreferences kept{preferences, advance};
    ImageLoader images{[](log::Level, const QString&, const QString&) {}};
    QList<ProxyGroup> groups = hundredGroups();

    Environment() {
        kept.setShowNodePreview(true);
        kept.setColumnMode(2);
    }
    ProxiesPageServices services() { return {{}, filters, mirror, kept, images, clock, nullptr}; }
};

Environment& environment() {
    static Environment env;
    return env;
}

// As the event loop does before it paints: pending layouts first.
void paint(QWidget& page) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    page.render(&image);
}

// What the event loop would have handled between two user actions (the benchmark runs none);
// left waiting, posted events pile up and every later post and delete scans them.
void drainEvents() {
    QCoreApplication::processEvents();
}

// Every running expansion to the given share of its time.
void seekAnimations(ProxiesPage& page, qreal share) {
    for (ExpandableCard* card : page.findChildren<ExpandableCard*>()) {
        QVariantAnimation* animation = card->expansionAnimation();
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(static_cast<int>(animation->duration() * share));
    }
}

void BM_FirstPaint(benchmark::State& state) {
    Environment& env = environment();
    for (auto _ : state) {
        state.PauseTiming();
        auto page = std::make_unique<ProxiesPage>(env.services());
        page->resize(kSize);
        page->show();
        QList<ProxyGroup> groups = env.groups;
        state.ResumeTiming();
        page->setProxyGroups(std::move(groups));
        paint(*page);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_ExpandOneGroup(benchmark::State& state) {
    Environment& env = environment();
    const bool cold = state.range(0) != 0;
    ProxiesPage page(env.services());
    page.resize(kSize);
    page.show();
    page.setProxyGroups(env.groups);
    paint(page);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            clearShapedTexts();
            paint(page);
            state.ResumeTiming();
        }
        page.toggleGroup(env.groups.first());
        page.finishAnimations();
        paint(page);
        state.PauseTiming();
        page.toggleGroup(env.groups.first());
        page.finishAnimations();
        paint(page);
        drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandOneGroup)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExpandOneGroupFrame(benchmark::State& state) {
    Environment& env = environment();
    ProxiesPage page(env.services());
    page.resize(kSize);
    page.show();
    page.setProxyGroups(env.groups);
    paint(page);
    for (auto _ : state) {
        state.PauseTiming();
        page.toggleGroup(env.groups.first());
        paint(page);
        state.ResumeTiming();
        seekAnimations(page, 0.5);
        paint(page);
        state.PauseTiming();
        page.finishAnimations();
        page.toggleGroup(env.groups.first());
        page.finishAnimations();
        paint(page);
        drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandOneGroupFrame)->Unit(benchmark::kMillisecond);

void BM_ExpandAll(benchmark::State& state) {
    Environment& env = environment();
    const bool cold = state.range(0) != 0;
    ProxiesPage page(env.services());
    page.resize(kSize);
    page.show();
    page.setProxyGroups(env.groups);
    paint(page);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            clearShapedTexts();
            paint(page);
            state.ResumeTiming();
        }
        page.setAllExpanded(true);
        page.finishAnimations();
        paint(page);
        state.PauseTiming();
        state.counters["widgets"] = double(page.findChildren<QWidget*>().size());
        page.setAllExpanded(false);
        page.finishAnimations();
        paint(page);
        drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandAll)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExpandAllFrame(benchmark::State& state) {
    Environment& env = environment();
    ProxiesPage page(env.services());
    page.resize(kSize);
    page.show();
    page.setProxyGroups(env.groups);
    paint(page);
    for (auto _ : state) {
        state.PauseTiming();
        page.setAllExpanded(true);
        paint(page);
        state.ResumeTiming();
        seekAnimations(page, 0.5);
        paint(page);
        state.PauseTiming();
        page.finishAnimations();
        page.setAllExpanded(false);
        page.finishAnimations();
        paint(page);
        drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandAllFrame)->Unit(benchmark::kMillisecond);

void BM_ScrollStepAllExpanded(benchmark::State& state) {
    Environment& env = environment();
    ProxiesPage page(env.services());
    page.resize(kSize);
    page.show();
    page.setProxyGroups(env.groups);
    page.setAllExpanded(true);
    page.finishAnimations();
    QCoreApplication::processEvents();
    paint(page);
    QScrollBar* bar = page.scrollArea()->verticalScrollBar();
    for (auto _ : state) {
        int next = bar->value() + 120;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        paint(page);
    }
}
BENCHMARK(BM_ScrollStepAllExpanded)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarnwick::dashboard::proxies

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
