#pragma once
// The message a user sees when the core's configuration test ("-t") fails, read from what the
// core printed. Its lines are logfmt: `time="…" level=error msg="…"`, the message bare when it
// holds only [A-Za-z0-9-._/@^+] and Go-quoted otherwise (\" \\ \n \t \xHH \uHHHH …), so a
// multi-line error arrives on one line. Both the start of the core and a profile switch read the
// same broken profile through this one function, so they describe it alike.

#include <QByteArray>
#include <QString>

namespace tarnwick::process {

// Lines are split at every line break and trimmed of spaces and tabs; blank ones are dropped.
// The message is, in this order:
// - the non-empty msg field of the first line carrying "level=error" or "level=fatal";
// - else the first line that mentions "error" in any case: its non-empty msg field, else the line;
// - else the last line;
// - else (blank output) "config.error.unknown" in the interface language.
// A quoted message is unescaped. Line breaks and other control characters in the result become
// one space, so it stays one line wherever it is shown or logged. Bytes that are not UTF-8 are
// shown as U+FFFD instead of hiding the rest of the output.
QString coreTestMessage(const QByteArray& output);

} // namespace tarnwick::process
