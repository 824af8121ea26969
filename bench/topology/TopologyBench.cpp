// The topology page's main-thread costs on a generated reply of 2,000 connections (50 processes,
// 100 rules, 10 groups, 40 proxies, 500 hosts): building the graph and laying it out, one paint
// of the diagram at 1200 × 800, a pointer move that keeps its target, and for reference how the
// raster engine fills the link bands translucent, opaque, or opaque in one layer per opacity.
// Decoding the reply runs on the API client's worker, timed here only for comparison.
// Run offscreen (QT_QPA_PLATFORM=offscreen), in a Release build.
#include "bench/api/GeneratedConnections.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/coreapi/ConnectionRecords.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/SankeyLayoutEngine.h"
#include "dashboard/topology/TopologyDataService.h"
#include "dashboard/topology/view/SankeyDiagramView.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <benchmark/benchmark.h>

namespace tarnwick::dashboard::topology {
namespace {

const QSize kSize(1200, 800);
// The canvas inside the diagram's margins.
const QSizeF kCanvas(1180, 760);

const QByteArray& reply() {
    static const QByteArray bytes = bench::generatedConnectionsReply({});
    return bytes;
}

const QList<api::ConnectionInfo>& connections() {
    static const QList<api::ConnectionInfo> list = *api::ConnectionsResponse::fromJson(reply()).connections;
    return list;
}

PrivacyManager& privacy() {
    static PrivacyManager manager;
    return manager;
}

const SankeyData& graph() {
    static TopologyDataService service(privacy());
    static const SankeyData data = service.buildSankeyData(connections());
    return data;
}

void BM_DecodeReplyOffTheMainThread(benchmark::State& state) {
    for (auto _ : state) {
        api::ConnectionsResponse response = api::ConnectionsResponse::fromJson(reply());
        benchmark::DoNotOptimize(response);
    }
    state.counters["reply_bytes"] = double(reply().size());
}
BENCHMARK(BM_DecodeReplyOffTheMainThread)->Unit(benchmark::kMillisecond);

void BM_BuildAndLayout(benchmark::State& state) {
    TopologyDataService service(privacy());
    const SankeyLayoutEngine engine;
    SankeyLayout layout;
    for (auto _ : state) {
        const SankeyData data = service.buildSankeyData(connections());
        layout = engine.layout(data, kCanvas);
        benchmark::DoNotOptimize(layout);
    }
    state.counters["connections"] = double(connections().size());
    state.counters["nodes"] = double(layout.nodes.size());
    state.counters["links"] = double(layout.links.size());
}
BENCHMARK(BM_BuildAndLayout)->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State& state) {
    TopologyDataService service(privacy());
    for (auto _ : state) {
        SankeyData data = service.buildSankeyData(connections());
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_Layout(benchmark::State& state) {
    const SankeyLayoutEngine engine;
    for (auto _ : state) {
        SankeyLayout layout = engine.layout(graph(), kCanvas);
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

// One whole paint of the diagram; with argument 1 a link is hovered (three opacity classes).
void BM_PaintDiagram(benchmark::State& state) {
    async::SystemClock clock;
    SankeyDiagramView view(clock);
    view.resize(kSize);
    view.setData(graph());
    view.show();
    SankeyCanvas& canvas = view.canvas();
    if (state.range(0) == 1) {
        const LayoutLink& l = canvas.currentLayout().links.first();
        canvas.pointerMoved({(l.sourceX + l.targetX) / 2, (l.sourceY + l.targetY) / 2});
    }
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        view.render(&image);
    }
    state.SetLabel(state.range(0) == 1 ? "link hovered" : "nothing hovered");
    state.counters["bands"] = double(canvas.currentLayout().links.size());
}
BENCHMARK(BM_PaintDiagram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Moves within one node: the target stays, so nothing is repainted.
void BM_HoverKeepsTarget(benchmark::State& state) {
    async::SystemClock clock;
    SankeyDiagramView view(clock);
    view.resize(kSize);
    view.setData(graph());
    SankeyCanvas& canvas = view.canvas();
    const LayoutNode node = canvas.currentLayout().nodes.at(canvas.currentLayout().nodes.size() / 2);
    canvas.pointerMoved({node.x + 4, node.y + 2});
    const int before = canvas.repaintRequests();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        canvas.pointerMoved({node.x + (flip ? 6 : 4), node.y + 2});
    }
    state.counters["repaints"] = double(canvas.repaintRequests() - before);
}
BENCHMARK(BM_HoverKeepsTarget)->Unit(benchmark::kMicrosecond);

QPainterPath band(const LayoutLink& link) {
    const double d = (link.targetX - link.sourceX) * 0.5;
    QPainterPath path;
    path.moveTo(link.sourceX, link.sourceY - link.sourceWidth / 2);
    path.cubicTo(link.sourceX + d, link.sourceY - link.sourceWidth / 2, link.targetX - d,
                 link.targetY - link.targetWidth / 2, link.targetX, link.targetY - link.targetWidth / 2);
    path.lineTo(link.targetX, link.targetY + link.targetWidth / 2);
    path.cubicTo(link.targetX - d, link.targetY + link.targetWidth / 2, link.sourceX + d,
                 link.sourceY + link.sourceWidth / 2, link.sourceX, link.sourceY + link.sourceWidth / 2);
    path.closeSubpath();
    return path;
}

// Reference: every band filled on its own, at opacity 0.35 (0), opaque (1), or opaque into one
// layer drawn once at 0.35 (2).
void BM_ReferenceBands(benchmark::State& state) {
    const SankeyLayout layout = SankeyLayoutEngine().layout(graph(), kCanvas);
    QList<QPainterPath> paths;
    for (const LayoutLink& l : layout.links)
        paths.append(band(l));
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    QImage layer(kSize, QImage::Format_ARGB32_Premultiplied);
    const int mode = int(state.range(0));
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        if (mode == 2) {
            layer.fill(Qt::transparent);
            QPainter bands(&layer);
            bands.setRenderHint(QPainter::Antialiasing);
            for (qsizetype i = 0; i < paths.size(); ++i)
                bands.fillPath(paths[i], QColor(layout.links[i].color.rgb()));
            bands.end();
            painter.setOpacity(0.35 * 0.5);
            painter.drawImage(0, 0, layer);
        } else {
            for (qsizetype i = 0; i < paths.size(); ++i) {
                QColor c = layout.links[i].color;
                if (mode == 0)
                    c.setAlphaF(0.35f * 0.5f);
                else
                    c.setAlphaF(1.0f);
                painter.fillPath(paths[i], c);
            }
        }
    }
    static const char* const labels[] = {"translucent, one by one", "opaque", "opaque layer at its opacity"};
    state.SetLabel(labels[mode]);
    state.counters["bands"] = double(paths.size());
}
BENCHMARK(BM_ReferenceBands)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarnwick::dashboard::topology

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
