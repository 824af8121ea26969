#pragma once
// The project's JSON writers: one canonical compact form for request bodies and signatures,
// and the indented form of the settings files. Both sort keys and write "/" as "\/".

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

namespace tarnwick::json {

// Compact UTF-8 JSON: no white space, object keys in ascending code-point order at every level,
// "/" inside strings written as "\/", `"` `\` and control characters escaped (\b \f \n \r \t,
// others as \u00xx), everything else written as itself. Integers are written exactly; other
// numbers in their shortest round-trip form; a non-finite number is written as null.
// Equal values always give the same bytes, so the output can be signed.
QByteArray canonicalJson(const QJsonValue& value);

// The same text, indented by four spaces with one member per line and ": " after each key, and
// a final line feed: the layout of QJsonDocument::Indented (which also sorts keys) with the
// canonical escaping, so that a settings file reads the same wherever it is written.
QByteArray prettyJson(const QJsonObject& object);

} // namespace tarnwick::json
