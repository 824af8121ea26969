// A release's notes as the update window draws them: each line sorted into its kind, then its inline
// markdown read through QTextDocument into runs and written as a label's rich text. The text of a
// run never becomes markup: every tag in the rich text is one the writer makes, and every link kept is
// one the desktop may open.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/dialogs/update/ReleaseNotes.h"
#include "menubar/update/ReleaseFeed.h"

#include <QGuiApplication>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::update;

namespace {

bool onlyOwnTags(const QString& html) {
    static const QStringList kTags{QStringLiteral("<span style=\""), QStringLiteral("</span>"),
                                   QStringLiteral("<a href=\""), QStringLiteral("</a>")};
    for (qsizetype at = html.indexOf(QLatin1Char('<')); at >= 0;
         at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView rest = QStringView(html).sliced(at);
        if (std::none_of(kTags.cbegin(), kTags.cend(),
                         [&](const QString& tag) { return rest.startsWith(tag); }))
            return false;
    }
    return true;
}

void drawLine(const QString& text) {
    const QList<InlineRun> runs = inlineRuns(text);
    for (const InlineRun& run : runs)
        fuzz::require(run.link.isEmpty() || isOpenableWebLink(QUrl(run.link, QUrl::StrictMode)),
                      "a link kept is an https address with a host");
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString html = inlineHtml(runs, scheme, QColor(0, 122, 255));
        fuzz::require(onlyOwnTags(html), "a run's text never becomes markup");
    }
}

} // namespace

// The notes need fonts, so a GUI application on the offscreen platform.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    fuzz::redirectAppFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString body = QString::fromUtf8(fuzz::bytesOf(data, size));
    // The whole input as one line too: a line may hold what a split would have cut.
    drawLine(body);
    for (const QString& line : splitReleaseNotes(body)) {
        const NoteLine note = classifyNoteLine(line);
        if (note.kind != NoteLineKind::hiddenHeading && note.kind != NoteLineKind::sectionHeading)
            drawLine(note.text);
    }
    return 0;
}
