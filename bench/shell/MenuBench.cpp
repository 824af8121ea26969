// The status-item menu's costs: building the top-level menu (model and both renderings),
// opening a group of 500 and 1,000 nodes, a delay-test result for 500 nodes reaching the rows, and the
// status item's refresh on a traffic sample, the first two beside a plain QMenu of the same items.
// Run offscreen: QT_QPA_PLATFORM=offscreen. The node names carry flags: run it with the colour emoji
// font installed (the opening rows' label says whether it was).
#include "common/coreapi/AllocatorSettings.h"
#include "tests/menubar/shell/FakeController.h"
#include "tests/menubar/shell/MenuHooks.h"

#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/RichMenuRenderer.h"
#include "menubar/shell/StatusItemPresenter.h"
#include "menubar/shell/SymbolIcons.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace tarnwick::shell {
namespace {

QStringList nodeNames(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("🇭🇰 Hong Kong %1 · IPLC").arg(i, 3, 10, QLatin1Char('0')));
    return names;
}

// What the node rows draw their flags with: the colour emoji font (fonts-noto-color-emoji, which
// scripts/install-deps installs) makes measuring a flag cost far more than the rest of the name.
// The opening rows say which font they ran with.
QString emojiFontLabel() {
    const bool colour = QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"));
    return colour ? QStringLiteral("with the colour emoji font")
                  : QStringLiteral("WITHOUT the colour emoji font");
}

// A controller with `groups` groups; the first lists `nodes` nodes with delays.
struct Fixture {
    test::FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    std::unique_ptr<MenuBarContentBuilder> builder;

    Fixture(int groups, int nodes) {
        const QStringList names = nodeNames(nodes);
        QHash<QString, qint64> delays;
        for (int i = 0; i < names.size(); ++i)
            delays.insert(names[i], 50 + i);
        QList<api::ProxyGroup> made{test::makeGroup("Big", names, names.first(), delays)};
        for (int g = 1; g < groups; ++g)
            made.append(test::makeGroup(QStringLiteral("Group %1").arg(g), names.mid(0, 20), names.first()));
        controller.setGroups(std::move(made));
        for (int c = 0; c < 20; ++c)
            controller.configs.append({QStringLiteral("p%1.yaml").arg(c), QStringLiteral("Profile %1").arg(c),
                                       QStringLiteral("p%1.yaml").arg(c), profiles::ProfileSource::local()});
        controller.selectProfile(QStringLiteral("p0.yaml"));
        newBuilder();
    }

    // A builder as the app makes at its start: no name measured yet.
    void newBuilder() {
        builder = std::make_unique<MenuBarContentBuilder>(
            &controller, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
    }
};

// Both menus laid out, as each is before it shows: a menu's first size hint lays out every entry,
// which is most of a plain menu's cost.
void layOut(const QMenu& rich, const QMenu& plain) {
    benchmark::DoNotOptimize(rich.sizeHint());
    benchmark::DoNotOptimize(plain.sizeHint());
}

// A rebuild, as the app makes whenever the mode, a profile or the groups change: the names were
// measured by the menus before.
void BM_BuildTopLevelMenu(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), 500);
    for (auto _ : state) {
        auto model = fixture.builder->buildMenu();
        std::unique_ptr<QMenu> rich(RichMenuRenderer::render(model, fixture.builder.get()));
        std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(model, fixture.builder.get()));
        layOut(*rich, *plain);
    }
}
BENCHMARK(BM_BuildTopLevelMenu)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The first build, which measures every name it shows.
void BM_BuildTopLevelMenuFirst(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), 500);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.newBuilder();
        state.ResumeTiming();
        auto model = fixture.builder->buildMenu();
        std::unique_ptr<QMenu> rich(RichMenuRenderer::render(model, fixture.builder.get()));
        std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(model, fixture.builder.get()));
        layOut(*rich, *plain);
    }
}
BENCHMARK(BM_BuildTopLevelMenuFirst)->Arg(100)->Unit(benchmark::kMillisecond);

// The build's parts, each beside the same yardstick: the model with the rich menu (left click),
// and the model with the plain menu (the context menu, which the desktop may show itself).
void BM_BuildTopLevelRichMenu(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), 500);
    for (auto _ : state) {
        auto model = fixture.builder->buildMenu();
        std::unique_ptr<QMenu> rich(RichMenuRenderer::render(model, fixture.builder.get()));
        benchmark::DoNotOptimize(rich->sizeHint());
    }
}
BENCHMARK(BM_BuildTopLevelRichMenu)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BuildTopLevelPlainMenu(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), 500);
    for (auto _ : state) {
        auto model = fixture.builder->buildMenu();
        std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(model, fixture.builder.get()));
        benchmark::DoNotOptimize(plain->sizeHint());
    }
}
BENCHMARK(BM_BuildTopLevelPlainMenu)->Arg(100)->Unit(benchmark::kMillisecond);

// The yardstick of the build: a plain QMenu of twelve actions and one empty submenu per group,
// laid out as the rich menu is.
void BM_PlainQMenuTopLevel(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto menu = std::make_unique<QMenu>();
        for (int i = 0; i < 12; ++i)
            menu->addAction(QStringLiteral("Item %1").arg(i));
        for (int g = 0; g < groups; ++g)
            menu->addMenu(QStringLiteral("Group %1").arg(g));
        benchmark::DoNotOptimize(menu->sizeHint());
    }
}
BENCHMARK(BM_PlainQMenuTopLevel)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// One entry of a plain QMenu that shows what the menus show.
struct PlainEntry {
    QString text;
    QKeySequence keys;
    QIcon icon;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
    bool submenu = false;
    QList<PlainEntry> entries;
};

// The entries of the fixture's menu, as the plain menu titles them: a row with a value shows both,
// as does each group with its node; submenus the menu holds from the start come with their
// entries, group submenus empty (both menus fill them as they open).
QList<PlainEntry> plainEntries(const QList<MenuItem>& items) {
    QList<PlainEntry> entries;
    for (const MenuItem& item : items) {
        PlainEntry entry;
        entry.separator = item.kind == MenuRowKind::separator;
        entry.text = item.value.isEmpty() ? item.title : item.title + QStringLiteral(": ") + item.value;
        entry.keys = item.shortcut;
        if (!item.symbol.isEmpty())
            entry.icon = QIcon(menuIcon(item.symbol, item.color));
        entry.checkable = item.checkable || item.kind == MenuRowKind::descriptionRow ||
                          item.kind == MenuRowKind::proxyModeOption;
        entry.checked = item.checked;
        entry.submenu = item.hasSubmenu();
        entry.entries = plainEntries(item.submenu);
        entries.append(std::move(entry));
    }
    return entries;
}

void addPlainEntries(QMenu* menu, const QList<PlainEntry>& entries) {
    for (const PlainEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
        } else if (entry.submenu) {
            QMenu* submenu = menu->addMenu(entry.icon, entry.text);
            addPlainEntries(submenu, entry.entries);
        } else {
            QAction* action = menu->addAction(entry.icon, entry.text);
            action->setShortcut(entry.keys);
            action->setCheckable(entry.checkable);
            action->setChecked(entry.checked);
        }
    }
}

// The yardstick with the same entries as the menus: the same texts, icons, keys, check marks,
// separators and submenus.
void BM_PlainQMenuTopLevelSameItems(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), 500);
    const QList<PlainEntry> entries = plainEntries(fixture.builder->buildMenu()->items());
    for (auto _ : state) {
        auto menu = std::make_unique<QMenu>();
        addPlainEntries(menu.get(), entries);
        benchmark::DoNotOptimize(menu->sizeHint());
    }
}
BENCHMARK(BM_PlainQMenuTopLevelSameItems)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_OpenGroupSubmenu(benchmark::State& state) {
    state.SetLabel(emojiFontLabel().toStdString());
    Fixture fixture(10, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A group opened for the first time: none of its names measured yet.
        fixture.newBuilder();
        auto model = fixture.builder->buildMenu();
        std::unique_ptr<QMenu> rich(RichMenuRenderer::render(model, fixture.builder.get()));
        QMenu* submenu = RichMenuRenderer::of(rich.get())->groupSubmenu("Big");
        state.ResumeTiming();
        // What opening does: fill the rows, lay the menu out, show it.
        submenu->popup(QPoint(0, 0));
        benchmark::DoNotOptimize(submenu->geometry());
        state.PauseTiming();
        submenu->hide();
        rich.reset();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenGroupSubmenu)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The yardstick of opening: a plain QMenu of the same number of checkable actions, filled and
// popped up.
void BM_PlainQMenuOpen(benchmark::State& state) {
    state.SetLabel(emojiFontLabel().toStdString());
    const QStringList names = nodeNames(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto menu = std::make_unique<QMenu>();
        for (const QString& name : names)
            menu->addAction(name)->setCheckable(true);
        menu->popup(QPoint(0, 0));
        benchmark::DoNotOptimize(menu->geometry());
        state.PauseTiming();
        menu->hide();
        menu.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainQMenuOpen)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DelayResultsReachRows(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    Fixture fixture(10, nodes);
    auto model = fixture.builder->buildMenu();
    std::unique_ptr<QMenu> rich(RichMenuRenderer::render(model, fixture.builder.get()));
    std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(model, fixture.builder.get()));
    RichMenuRenderer::of(rich.get())->fillGroupSubmenu("Big");
    PlainMenuRenderer::of(plain.get())->fillGroupSubmenu("Big");
    const QStringList names = nodeNames(nodes);
    qint64 round = 0;
    for (auto _ : state) {
        ++round;
        for (const QString& name : names)
            fixture.bus.post(
                notification::speedTestFinishForProxy,
                {{notification::key::proxyName, name}, {notification::key::rawValue, 100 + round}});
    }
    state.counters["results"] = nodes;
}
BENCHMARK(BM_DelayResultsReachRows)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_StatusItemTrafficSample(benchmark::State& state) {
    test::FakeController controller;
    StatusItemView view(menuBarIconImage(1.0), 22, 1.0);
    StatusItemPresenter presenter(
        &controller, &view, [] { return StatusBarDisplayMode::iconAndSpeed; },
        [](const StatusItemAppearance&) {});
    qint64 sample = 0;
    for (auto _ : state) {
        // Mostly unchanged texts, as at a steady rate: only every tenth sample changes them.
        controller.setTraffic((++sample / 10) % 900, 300);
        presenter.updateStatusItem();
    }
    state.counters["renders"] = view.renderCount();
}
BENCHMARK(BM_StatusItemTrafficSample)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tarnwick::shell

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("TARNWICK_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    tarnwick::i18n::setLanguage("en");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
