/*
 * Turns the Markdown body of a release into a column of widgets, one for each line it keeps.
 * makeReleaseNotesView() splits and filters the body, and makeNoteLineView() chooses the widget by
 * the line's prefix. Apart from headings, the text then passes through inlineRuns() and
 * inlineHtml() to become a rich-text label. Lines are parsed one at a time, so a construct that
 * spans several, such as a fenced code block, is not seen as a whole. A link is tested when its
 * run is built and again in openNoteLink().
 */
#include "menubar/dialogs/update/ReleaseNotes.h"

#include "common/async/DetachedTask.h"
#include "menubar/foundation/Logger.h"
#include "menubar/update/ReleaseFeed.h"
#include "platform/opener/DesktopOpener.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVBoxLayout>

namespace tarnwick::update {

namespace {

// Red, green and blue are written as 0 to 255 and alpha as a fraction with three decimals: (255,
// 149, 0) at alpha 0.6 gives "rgba(255,149,0,0.600)". QString::number() writes a point in every
// locale, as CSS needs.
QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QLabel* inlineLabel(const QString& text, ColorScheme scheme, const QColor& accent, QWidget* parent,
                    const NoteLinkOpener& open) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // Only links that passed the rule are anchors; the rule is asked again before the desktop opens one.
    label->setOpenExternalLinks(false);
    // The opener is captured by value, because the reference passed in need not live as long as
    // the label. With the label as context the connection ends together with it. An empty opener
    // means openNoteLink().
    QObject::connect(label, &QLabel::linkActivated, label, [open](const QString& link) {
        if (open)
            open(link);
        else
            openNoteLink(link);
    });
    label->setFont(systemFont(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(scheme));
    label->setPalette(palette);
    label->setText(inlineHtml(inlineRuns(text), scheme, accent));
    return label;
}

QLabel* secondaryLabel(const QString& text, ColorScheme scheme, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(scheme));
    label->setPalette(palette);
    return label;
}

} // namespace

QStringList splitReleaseNotes(const QString& body) {
    QString text = body;
    // Pairs are replaced before single carriage returns; in the other order each "\r\n" would
    // become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace('\r', '\n');
    QStringList lines;
    for (const QString& piece : text.split('\n')) {
        // Trimming takes the indentation too, so a nested "  - item" comes out as an ordinary
        // bullet.
        const QString line = piece.trimmed();
        // Just the matching line is dropped: the text below a "## CHANGELOG" heading is kept. The
        // two bold markers count anywhere in a line, the heading only at its start.
        if (line.isEmpty() || line.startsWith(QStringLiteral("## CHANGELOG")) ||
            line.contains(QStringLiteral("**Install**")) || line.contains(QStringLiteral("**Config**")))
            continue;
        lines.append(line);
    }
    return lines;
}

// Expects a trimmed line. The blank after the marker is part of the test, so "-item" and "#### x"
// both count as plain. Shown kinds lose their marker, "### Fixed" giving "Fixed"; a hidden heading
// keeps its text whole, as no widget is made from it.
NoteLine classifyNoteLine(const QString& line) {
    if (line.startsWith(QStringLiteral("### ")))
        return {NoteLineKind::sectionHeading, line.mid(4)};
    if (line.startsWith(QStringLiteral("> ")))
        return {NoteLineKind::quote, line.mid(2)};
    if (line.startsWith(QStringLiteral("- ")))
        return {NoteLineKind::bullet, line.mid(2)};
    if (line.startsWith(QStringLiteral("## ")) || line.startsWith(QStringLiteral("# ")))
        return {NoteLineKind::hiddenHeading, line};
    return {NoteLineKind::plain, line};
}

// The first match wins, so the order of the tests decides for a heading with several of the words:
// "New fixes" is green, not orange. They look for parts of words, so "Optimized" and
// "Optimization" are both blue. The English words match in upper or lower case.
SectionColor sectionColor(const QString& heading) {
    const QString lower = heading.toLower();
    if (heading.contains(QStringLiteral("重点")) || heading.contains(QStringLiteral("正式版")) ||
        heading.contains(QStringLiteral("亮点")) || lower.contains(QStringLiteral("highlight")))
        return SectionColor::yellow;
    if (heading.contains(QStringLiteral("新增")) || lower.contains(QStringLiteral("added")) ||
        lower.contains(QStringLiteral("new")))
        return SectionColor::green;
    if (heading.contains(QStringLiteral("修复")) || lower.contains(QStringLiteral("fix")))
        return SectionColor::orange;
    if (heading.contains(QStringLiteral("优化")) || lower.contains(QStringLiteral("improved")) ||
        lower.contains(QStringLiteral("optim")))
        return SectionColor::blue;
    if (heading.contains(QStringLiteral("变更")) || lower.contains(QStringLiteral("changed")) ||
        lower.contains(QStringLiteral("change")))
        return SectionColor::purple;
    return SectionColor::primary;
}

// Only primary depends on the scheme; it leaves the switch and takes the scheme's normal text
// colour.
QColor colorOf(SectionColor color, ColorScheme scheme) {
    switch (color) {
    case SectionColor::yellow:
        return NamedColors::yellow();
    case SectionColor::green:
        return NamedColors::green();
    case SectionColor::orange:
        return NamedColors::orange();
    case SectionColor::blue:
        return NamedColors::blue();
    case SectionColor::purple:
        return NamedColors::purple();
    case SectionColor::primary:
        break;
    }
    return primaryTextColor(scheme);
}

QList<InlineRun> inlineRuns(const QString& text) {
    QList<InlineRun> runs;
    // The parser turns "1. step" into a list item and drops its number; the number is the meaning.
    static const QRegularExpression orderedMarker(QStringLiteral("^(\\d{1,9}[.)])(?:[ \t]+|$)"));
    QString rest = text;
    // A marker is one to nine digits and "." or ")", followed by blanks or the end of the line.
    // "12) Restart" gives a first run "12) " and leaves "Restart" for the parser, while "1.5 is
    // out" does not match and is parsed whole.
    if (const QRegularExpressionMatch marker = orderedMarker.match(text); marker.hasMatch()) {
        runs.append(InlineRun{marker.captured(1) + QLatin1Char(' ')});
        rest = text.mid(marker.capturedLength());
    }
    // This document is never shown. It serves as the Markdown parser, and the loops below read its
    // formats back block by block and fragment by fragment.
    QTextDocument document;
    document.setMarkdown(rest, QTextDocument::MarkdownDialectGitHub);
    // One line can still produce several blocks, and a blank is put between them so that their
    // words do not run together. Counting from here keeps that blank from following the marker
    // run, which already ends in one.
    const qsizetype markerRuns = runs.size();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin() && runs.size() > markerRuns)
            runs.append(InlineRun{QStringLiteral(" ")});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            InlineRun run;
            run.text = fragment.text();
            // Code is told by its font: a fixed pitch or the family "monospace", either being
            // enough.
            run.code = format.fontFixedPitch() ||
                       format.fontFamilies().toStringList().contains(QStringLiteral("monospace"));
            run.strong = format.fontWeight() >= QFont::DemiBold;
            run.emphasis = format.fontItalic();
            run.strikethrough = format.fontStrikeOut();
            // A link the desktop may not open stays as its text.
            if (format.isAnchor() && isOpenableWebLink(QUrl(format.anchorHref(), QUrl::StrictMode)))
                run.link = format.anchorHref();
            runs.append(run);
        }
    }
    return runs;
}

QString inlineHtml(const QList<InlineRun>& runs, ColorScheme scheme, const QColor& accent) {
    const QString codeBackground =
        scheme == ColorScheme::dark ? QStringLiteral("#404040") : QStringLiteral("#e6e6e6");
    // Code and bold runs state this size in pixels; the other runs keep the size of the label's
    // font.
    const int body = bodyTextPixelSize();
    QString html;
    for (const InlineRun& run : runs) {
        QString style;
        if (run.code) {
            const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
            style += QStringLiteral("background-color:%1; font-family:'%2'; font-size:%3px;")
                         .arg(codeBackground, mono)
                         .arg(body);
        }
        if (run.strong)
            style += QStringLiteral("font-weight:600; font-size:%1px;").arg(body);
        if (run.emphasis)
            style += QStringLiteral("font-style:italic;");
        if (!run.link.isEmpty())
            style += QStringLiteral("color:%1;").arg(cssColor(accent));
        // A run gets a single text-decoration, since a second one would replace the first.
        // Striking through therefore comes before the rule that removes a link's underline.
        if (run.strikethrough)
            style += QStringLiteral("text-decoration:line-through;");
        else if (!run.link.isEmpty())
            style += QStringLiteral("text-decoration:none;");
        // Escaped before a tag is put around it, so that text such as "<T>" shows as written
        // instead of being read as markup.
        QString piece = run.text.toHtmlEscaped();
        if (!style.isEmpty())
            piece = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, piece);
        // All three values go into one arg() call, which replaces the markers in a single pass.
        // With chained calls the "%2F" of an encoded link would be taken for the marker %2 and
        // filled with the colour.
        if (!run.link.isEmpty())
            piece = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
                        .arg(run.link.toHtmlEscaped(), cssColor(accent), piece);
        html += piece;
    }
    return html;
}

// Tests the address itself, as it can be called with any string. True means that opening was
// started, not that the page appeared. The coroutine below takes the address as a parameter and
// not as a capture, because the lambda object may be gone when it resumes.
bool openNoteLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!isOpenableWebLink(url)) {
        logWarning(QStringLiteral("Update"),
                   QStringLiteral("Release note link refused, not an https address: ") +
                       url.toDisplayString());
        return false;
    }
    // The opener's end is not awaited here; a failure is logged with its reason.
    async::runDetached(
        [](QUrl page) -> QCoro::Task<void> { co_await platform::openWithDesktopOrLog(std::move(page)); }(url),
        QStringLiteral("Update"), QStringLiteral("Open"));
    return true;
}

// Returns null for a hidden heading, so the caller has to test the result. Otherwise the widget
// belongs to the parent, but placing it in a layout is left to the caller.
QWidget* makeNoteLineView(const QString& line, ColorScheme scheme, const QColor& accent, QWidget* parent,
                          const NoteLinkOpener& open) {
    const NoteLine note = classifyNoteLine(line);
    switch (note.kind) {
    case NoteLineKind::hiddenHeading:
        return nullptr;
    case NoteLineKind::sectionHeading: {
        auto* label = new QLabel(note.text, parent);
        // A heading skips the inline parser, so "**" or a link inside it shows as typed.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(systemFont(12, QFont::DemiBold));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colorOf(sectionColor(note.text), scheme));
        label->setPalette(palette);
        label->setContentsMargins(0, 4, 0, 0);
        return label;
    }
    case NoteLineKind::quote: {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(8);
        auto* bar = new QWidget(row);
        bar->setFixedWidth(3);
        // A plain child widget paints no background of its own; with this set, the bar is filled
        // with the palette's Window colour chosen below.
        bar->setAutoFillBackground(true);
        QPalette palette = bar->palette();
        QColor orange = NamedColors::orange();
        orange.setAlphaF(0.6);
        palette.setColor(QPalette::Window, orange);
        bar->setPalette(palette);
        layout->addWidget(bar);
        layout->addWidget(inlineLabel(note.text, scheme, accent, row, open), 1);
        return row;
    }
    case NoteLineKind::bullet: {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->setAlignment(Qt::AlignTop);
        // Kept at the top so that the bullet stays beside the first line when the text wraps; the
        // stretch of 1 gives the text the remaining width.
        layout->addWidget(secondaryLabel(QStringLiteral("•"), scheme, row), 0, Qt::AlignTop);
        layout->addWidget(inlineLabel(note.text, scheme, accent, row, open), 1, Qt::AlignTop);
        return row;
    }
    case NoteLineKind::plain:
        break;
    }
    return inlineLabel(note.text, scheme, accent, parent, open);
}

// The views follow the order of the body. A body with nothing to show, an empty one included,
// gives an empty widget and not null.
QWidget* makeReleaseNotesView(const QString& body, ColorScheme scheme, const QColor& accent, QWidget* parent,
                              const NoteLinkOpener& open) {
    auto* stack = new QWidget(parent);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(4);
    for (const QString& line : splitReleaseNotes(body)) {
        if (QWidget* view = makeNoteLineView(line, scheme, accent, stack, open))
            layout->addWidget(view);
    }
    return stack;
}

} // namespace tarnwick::update
