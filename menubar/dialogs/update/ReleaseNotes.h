#pragma once
// A release's notes as a short list of display lines: boiler-plate lines dropped, each line sorted
// into a kind by its leading marker, section headings coloured by keyword, and the inline
// markdown of a line (bold, code, links, strikethrough) drawn run by run; a link is drawn as one
// only when the desktop may open it (isOpenableWebLink), else as its text. Not a full markdown renderer:
// block structure is decided one line at a time.

#include "menubar/dialogs/update/UpdateStyle.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tarnwick::update {

// The body's lines, trimmed, without empty ones, "## CHANGELOG" headings and lines that hold
// "**Install**" or "**Config**".
QStringList splitReleaseNotes(const QString& body);

enum class NoteLineKind { sectionHeading, quote, bullet, hiddenHeading, plain };

struct NoteLine {
    NoteLineKind kind = NoteLineKind::plain;
    QString text; // without the marker of a heading, quote or bullet

    bool operator==(const NoteLine&) const = default;
};

NoteLine classifyNoteLine(const QString& line);

enum class SectionColor { yellow, green, orange, blue, purple, primary };

// By keyword: highlights yellow, additions green, fixes orange, improvements blue, changes purple.
SectionColor sectionColor(const QString& heading);
QColor colorOf(SectionColor color, ColorScheme scheme);

// One run of a line's inline markdown.
struct InlineRun {
    QString text;
    bool code = false;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    QString link; // the target of a link run the desktop may open; empty for any other link

    bool operator==(const InlineRun&) const = default;
};

// An ordered list marker ("1." or "1)") at the start is kept as text.
QList<InlineRun> inlineRuns(const QString& text);

// Rich text for a label: code runs monospaced on grey (0.9 white in light, 0.25 in dark), strong
// runs semibold, both at the body text size, links in the accent colour; the rest keeps the
// label's own font and colour.
QString inlineHtml(const QList<InlineRun>& runs, ColorScheme scheme, const QColor& accent);

// Hands a clicked link to the desktop's opener when the rule allows it; false, logged, when
// refused. What the opener could not open is logged with its reason.
bool openNoteLink(const QString& link);

// What a click on a link of the notes does; none: openNoteLink.
using NoteLinkOpener = std::function<void(const QString& link)>;

// The view of one line, or nullptr for a hidden heading.
QWidget* makeNoteLineView(const QString& line, ColorScheme scheme, const QColor& accent, QWidget* parent,
                          const NoteLinkOpener& open = {});
// The stack of a body's line views (spacing 4, 4 above), as a release entry shows it.
QWidget* makeReleaseNotesView(const QString& body, ColorScheme scheme, const QColor& accent, QWidget* parent,
                              const NoteLinkOpener& open = {});

} // namespace tarnwick::update
