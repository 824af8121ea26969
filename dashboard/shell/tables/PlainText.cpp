#include "dashboard/shell/tables/PlainText.h"

namespace tarnwick::dashboard {

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    // Tooltips guess rich text from the content; escaped text inside a rich-text frame reads
    // back exactly as received.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace tarnwick::dashboard
