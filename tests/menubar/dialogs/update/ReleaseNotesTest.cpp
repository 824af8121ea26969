/*
 * Follows release notes from the raw body to the widgets that show them. splitReleaseNotes cuts
 * the body into lines and drops those not meant for display, classifyNoteLine gives each line a
 * kind and a text, and inlineRuns splits text into pieces marked as strong, code, struck or
 * linked. inlineHtml turns these pieces into escaped rich text, and makeNoteLineView and
 * makeReleaseNotesView build the widgets. The link tests hold all stages to one rule, so that an
 * address refused at the first is not a link at the last.
 */
#include "menubar/dialogs/update/ReleaseNotes.h"
#include "menubar/update/ReleaseFeed.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::update {
namespace {

// Sixteen lines, of which eleven survive the split. The CHANGELOG heading, the empty line, the
// line of blanks and the two bullets with the bold words Install and Config are dropped.
const QString kExample = "## CHANGELOG\r\n"
                         "# Tarnwick 2.0\r\n"
                         "### 重点\r\n"
                         "> Please back up your profiles first\r\n"
                         "\r\n"
                         "   \r\n"
                         "### New features and fixes\r\n"
                         "- Adds **bold** and `code` - with a [link](https://example.org)\r\n"
                         "- **Install**: drag the app\r\n"
                         "- see **Config** below\r\n"
                         ">no blank after the marker\r\n"
                         "#### Small heading\r\n"
                         "* star item\r\n"
                         "1. numbered\r\n"
                         "### Bug FIXES and improvements\r\n"
                         "### Other";

TEST(ReleaseNotes, LinesAndKindsOfAFullBody) {
    const QStringList lines = splitReleaseNotes(kExample);
    // The line ending must not matter: CRLF, LF and a lone CR give the same lines.
    EXPECT_EQ(splitReleaseNotes(QString(kExample).replace("\r\n", "\n")), lines);
    EXPECT_EQ(splitReleaseNotes(QString(kExample).replace("\r\n", "\r")), lines);

    struct Expected {
        NoteLineKind kind;
        QString text;
    };
    // Section headings, quotes and bullets lose their marker, while the hidden heading keeps it. A
    // marker counts only in its exact form: ">" without a blank, four "#", a star and a number all
    // stay plain, with their text unchanged.
    const Expected expected[] = {
        {NoteLineKind::hiddenHeading, "# Tarnwick 2.0"},
        {NoteLineKind::sectionHeading, "重点"},
        {NoteLineKind::quote, "Please back up your profiles first"},
        {NoteLineKind::sectionHeading, "New features and fixes"},
        {NoteLineKind::bullet, "Adds **bold** and `code` - with a [link](https://example.org)"},
        {NoteLineKind::plain, ">no blank after the marker"},
        {NoteLineKind::plain, "#### Small heading"},
        {NoteLineKind::plain, "* star item"},
        {NoteLineKind::plain, "1. numbered"},
        {NoteLineKind::sectionHeading, "Bug FIXES and improvements"},
        {NoteLineKind::sectionHeading, "Other"},
    };
    // Has to stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(lines.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const NoteLine line = classifyNoteLine(lines[i]);
        EXPECT_EQ(line.kind, expected[i].kind) << lines[i].toStdString();
        EXPECT_EQ(line.text, expected[i].text) << lines[i].toStdString();
    }
    // A CHANGELOG heading is dropped with words after it too, and a body of nothing else gives an
    // empty list rather than one empty line.
    EXPECT_TRUE(splitReleaseNotes(" \n\t\r\n## CHANGELOG v2\n").isEmpty());
}

TEST(ReleaseNotes, SectionColoursByKeyword) {
    // The groups are tried in a fixed order and the first match wins: "Bug FIXES and improvements"
    // fits orange and blue and becomes orange. Letter case does not matter, and a heading that
    // fits no group gets the primary colour.
    const std::pair<const char*, SectionColor> cases[] = {
        {"重点更新", SectionColor::yellow},
        {"正式版发布", SectionColor::yellow},
        {"本次亮点", SectionColor::yellow},
        {"Highlights", SectionColor::yellow},
        {"新增功能", SectionColor::green},
        {"Added", SectionColor::green},
        {"What's New and Fixed", SectionColor::green}, // green is tried before orange
        {"修复", SectionColor::orange},
        {"Bug FIXES and improvements", SectionColor::orange},
        {"优化", SectionColor::blue},
        {"Improved speed", SectionColor::blue},
        {"Optimisations", SectionColor::blue},
        {"变更", SectionColor::purple},
        {"Breaking changes", SectionColor::purple},
        {"Other", SectionColor::primary},
    };
    for (const auto& [text, colour] : cases)
        EXPECT_EQ(sectionColor(text), colour) << text;
}

TEST(ReleaseNotes, InlineRunsKeepTheirMarkup) {
    const QList<InlineRun> runs = inlineRuns("Adds **bold** and `code` - with a [link](https://example.org)");
    QStringList described;
    // Each piece becomes one string of its text and its marks, so a single comparison covers
    // order, blanks, marks and addresses.
    for (const InlineRun& run : runs)
        described.append(run.text + (run.strong ? "|strong" : "") + (run.code ? "|code" : "") +
                         (run.link.isEmpty() ? "" : "|" + run.link));
    EXPECT_EQ(described, QStringList({"Adds ", "bold|strong", " and ", "code|code", " - with a ",
                                      "link|https://example.org"}));

    const QString light = inlineHtml(runs, ColorScheme::light, QColor(0, 122, 255));
    EXPECT_TRUE(light.contains("background-color:#e6e6e6")) << light.toStdString();
    EXPECT_TRUE(light.contains("font-weight:600"));
    EXPECT_TRUE(light.contains("href=\"https://example.org\""));
    // The same pieces in the dark scheme: the background of code depends on the scheme given, not
    // on the pieces.
    EXPECT_TRUE(
        inlineHtml(runs, ColorScheme::dark, QColor(0, 122, 255)).contains("background-color:#404040"));
    // Text is escaped, never taken for markup.
    const QString escaped = inlineHtml(inlineRuns("1 < 2 & `<i>`"), ColorScheme::light, Qt::blue);
    // Both places are covered, plain text and code: the sign "<" becomes "&lt;", so a tag typed in
    // the notes appears as typed.
    EXPECT_TRUE(escaped.contains("1 &lt; 2 &amp; ")) << escaped.toStdString();
    EXPECT_TRUE(escaped.contains("&lt;i&gt;")) << escaped.toStdString();
}

// Notes come from the feed: a link reaches the desktop only as an https address with a host, the
// rule the release page button follows; any other is drawn as its text.
TEST(ReleaseNotes, OnlyHttpsLinksWithAHostStayLinks) {
    struct Case {
        const char* name;
        QString address;
        bool opens;
        QString markdown; // "[t](address)" when empty
    };
    // The scheme is compared without regard to case, and an accepted address is kept as it was
    // written. The last two rows bring their own markdown, as an autolink and an HTML anchor reach
    // the parser by other ways than "[t](address)".
    const Case cases[] = {
        {"https", "https://example.org/x", true, {}},
        {"https in capitals", "HTTPS://example.org/x", true, {}},
        {"plain http", "http://example.org/plain", false, {}},
        {"file", "file:///etc/passwd", false, {}},
        {"javascript", "javascript:alert(1)", false, {}},
        {"https without a host", "https:///no-host", false, {}},
        {"mailto", "mailto:someone@example.org", false, {}},
        {"ftp", "ftp://example.org/x", false, {}},
        {"data", "data:text/html,hello", false, {}},
        {"relative path", "docs/readme", false, {}},
        {"scheme-relative", "//example.org/x", false, {}},
        {"autolink to a file", "file:///etc/passwd", false, "<file:///etc/passwd>"},
        {"html anchor to a file", "file:///etc/passwd", false, "<a href=\"file:///etc/passwd\">t</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString markdown = c.markdown.isEmpty() ? "[t](" + c.address + ")" : c.markdown;
        // The rule is checked alone first, then through the pieces and the finished label, so a
        // failure shows at which stage a link slipped through.
        EXPECT_EQ(isOpenableWebLink(QUrl(c.address, QUrl::StrictMode)), c.opens);
        QStringList links;
        QString shown;
        for (const InlineRun& run : inlineRuns(markdown)) {
            shown += run.text;
            if (!run.link.isEmpty())
                links.append(run.link);
        }
        EXPECT_EQ(links, c.opens ? QStringList{c.address} : QStringList());
        EXPECT_FALSE(shown.isEmpty()); // a refused link keeps its text
        // The label belongs to this widget and is deleted with it at the end of each round.
        QWidget parent;
        auto* label =
            qobject_cast<QLabel*>(makeNoteLineView(markdown, ColorScheme::light, Qt::blue, &parent));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().contains("href="), c.opens) << label->text().toStdString();
        // With openExternalLinks on, a QLabel would open an address itself and go past the check;
        // off, a click is merely reported through linkActivated.
        EXPECT_FALSE(label->openExternalLinks());
        // A click on a refused address never reaches the desktop (an allowed one would open a browser).
        if (!c.opens) {
            EXPECT_FALSE(openNoteLink(c.address));
        }
    }
}

// "1." starts a numbered list for the parser, which would drop the number; strikethrough is kept.
TEST(ReleaseNotes, NumberedMarkersAndStrikethroughAreKept) {
    struct Case {
        const char* markdown;
        QStringList described;
    };
    const auto describe = [](const QList<InlineRun>& runs) {
        QStringList described;
        for (const InlineRun& run : runs)
            described.append(run.text + (run.strikethrough ? "|struck" : "") + (run.strong ? "|strong" : ""));
        return described;
    };
    // The number and its blank form a piece of their own, and the rest is parsed as usual: "12)
    // step **twelve**" gives "12) ", "step " and a strong "twelve". A marker with nothing after it
    // still gets its blank, so "3." becomes "3. ". In "1.5" no blank follows the dot, so it is no
    // marker.
    const Case cases[] = {
        {"1. numbered one", {"1. ", "numbered one"}},
        {"12) step **twelve**", {"12) ", "step ", "twelve|strong"}},
        {"3.", {"3. "}},
        {"1.5 is a version", {"1.5 is a version"}},
        {"~~删除线~~ kept", {"删除线|struck", " kept"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(inlineRuns(c.markdown)), c.described) << c.markdown;
    const QString html = inlineHtml(inlineRuns("~~gone~~"), ColorScheme::light, Qt::blue);
    EXPECT_TRUE(html.contains("text-decoration:line-through")) << html.toStdString();
}

TEST(ReleaseNotes, ViewsPerKind) {
    QWidget parent;
    // Both levels of hidden heading give no widget at all, so a caller has to expect null for a
    // single line.
    EXPECT_EQ(makeNoteLineView("## Hidden", ColorScheme::light, Qt::blue, &parent), nullptr);
    EXPECT_EQ(makeNoteLineView("# Hidden", ColorScheme::light, Qt::blue, &parent), nullptr);
    auto* heading =
        qobject_cast<QLabel*>(makeNoteLineView("### 新增", ColorScheme::light, Qt::blue, &parent));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "新增");
    // The colour is set through the palette, and the heading's keyword decides which one it is.
    EXPECT_EQ(heading->palette().color(QPalette::WindowText),
              colorOf(SectionColor::green, ColorScheme::light));
    EXPECT_NE(makeNoteLineView("- item", ColorScheme::light, Qt::blue, &parent), nullptr);

    // A body of only dropped or hidden lines still gives an (empty) stack.
    QWidget* empty = makeReleaseNotesView("## CHANGELOG\n# Title", ColorScheme::light, Qt::blue, &parent);
    // Unlike a single line, the whole body never yields null here: the caller gets a widget to
    // place even when it holds no labels.
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->findChildren<QLabel*>().isEmpty());
}

} // namespace
} // namespace tarnwick::update
