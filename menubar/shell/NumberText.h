#pragma once
// Fixed-point number text as printf's "%.Nf" writes it in the C locale, whatever the user's
// locale: the menu's figures always use a point.

#include <QString>

namespace tarnwick::shell {

QString fixedText(double value, int decimals);

} // namespace tarnwick::shell
