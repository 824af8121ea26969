#pragma once
// Names that come from the core or a profile (groups, nodes, hosts, processes, rules, profiles)
// as the views draw them. Such a name is outside input: a right-to-left override in it would draw
// "Proxy" as "yxorP" and reorder the text around it, and a line break would spill it over the
// next row.

#include <QString>

namespace tarnwick::names {

// `name` on one line, its control characters visible and isolated from the text around it:
// controls (C0, DEL, C1), line and paragraph separators and the bidi formatting characters
// (embeddings, overrides, isolates, marks) as "<U+XXXX>" (a line feed as "<U+000A>"), the whole
// wrapped in FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE. Printable ASCII comes back unchanged (nothing in
// it can reorder or break a line), and so does a name already in this form: showing twice shows the same.
QString shownName(const QString& name);

} // namespace tarnwick::names
