// The topology's model on a "/connections" reply from the core: the graph built with privacy off
// and on, its layout at a size taken from the first bytes (and again in the order of the one
// before, in the height its columns need), the labels cut to their room, the path graph with its
// walks from every node and link, and hit tests along a diagonal. Also the rule label and
// destination domain of the raw text. Promises: finite coordinates, the same nodes in a kept
// order, labels within their room, at most five hosts per link, every walk ends.
#include "common/coreapi/ConnectionRecords.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/SankeyInteraction.h"
#include "dashboard/topology/SankeyLabels.h"
#include "dashboard/topology/SankeyLayoutEngine.h"
#include "dashboard/topology/TopologyDataService.h"
#include "dashboard/topology/TopologyText.h"
#include "fuzz/support/FuzzSupport.h"

#include <cmath>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::topology;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(input);
    (void)makeRuleLabel(QStringLiteral("Domain"), text);
    (void)registrableDomain(text);
    if (input.size() < 2)
        return 0;
    const QSizeF canvas(std::uint8_t(input[0]) * 8, std::uint8_t(input[1]) * 4);
    api::ConnectionsResponse response;
    try {
        response = api::ConnectionsResponse::fromJson(input.mid(2));
    } catch (const json::JsonDecodeError&) {
        return 0;
    }
    const QList<api::ConnectionInfo> connections =
        response.connections.value_or(QList<api::ConnectionInfo>());
    PrivacyManager privacy([](int bound) { return bound - 1; });
    TopologyDataService service(privacy);
    QList<QString> previous;
    // One point per UTF-16 unit.
    const TextWidth width = [](const QString& t) { return double(t.size()); };
    for (bool masked : {false, true}) {
        privacy.setEnabled(masked);
        const SankeyData graph = service.buildSankeyData(connections);
        for (const SankeyLink& link : graph.links)
            fuzz::require(link.hostStats.size() <= TopologyDataService::kMaxHostsPerLink,
                          "at most five hosts");
        const SankeyLayout layout = SankeyLayoutEngine().layout(graph, canvas);
        for (const LayoutNode& node : layout.nodes)
            fuzz::require(std::isfinite(node.x) && std::isfinite(node.y) && std::isfinite(node.height),
                          "finite node geometry");
        const double tall = SankeyLayoutEngine().contentHeight(graph, canvas.height());
        const SankeyLayout kept = SankeyLayoutEngine().layout(graph, {canvas.width(), tall}, previous);
        fuzz::require(kept.nodes.size() == layout.nodes.size(), "the same nodes in a kept order");
        previous.clear();
        for (const LayoutNode& node : kept.nodes)
            previous.append(node.id);
        QStringList texts;
        for (const LayoutNode& node : layout.nodes)
            texts.append(node.label);
        const QStringList fitted = fitLabels(layout, texts, width);
        const QList<LabelSpace> spaces = labelSpaces(layout);
        for (qsizetype i = 0; i < fitted.size(); ++i)
            fuzz::require(fitted.at(i) == texts.at(i) || width(fitted.at(i)) <= spaces.at(i).width(),
                          "a cut label within its room");
        const PathGraph paths = buildPathGraph(layout);
        for (const LayoutNode& node : layout.nodes)
            (void)highlightFromNode(layout, paths, node.id);
        for (const LayoutLink& link : layout.links) {
            fuzz::require(std::isfinite(link.sourceY) && std::isfinite(link.targetY), "finite band ends");
            (void)highlightFromLink(paths, link);
            (void)cardPosition(link);
        }
        for (int step = 0; step <= 16; ++step)
            (void)hitTest(layout, QPointF(canvas.width() * step / 16, canvas.height() * step / 16));
    }
    return 0;
}
