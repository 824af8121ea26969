/*
 * Builds a framed list of logged events with a header, a clear button and a label for the empty
 * log. The EventManager holds the events; the popover keeps only widgets made from them. Its
 * eventsChanged signal leads to rebuild(), which discards the old rows, makes one through
 * eventRow() for each event and fits the height to the result. Clearing goes the same way round:
 * the button empties the manager, and the signal updates the view.
 */
#include "dashboard/shell/window/EventPopover.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

namespace {

// The row belongs to the given parent, and the labels belong to the row, so deleting the row frees
// everything made here.
QWidget* eventRow(const AppEvent& event, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("eventRow"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("levelIcon"));
    switch (event.level) {
    case EventLevel::info:
        setLabelSymbol(*icon, QStringLiteral("info.circle.fill"), color(NamedColor::blue), 12);
        break;
    case EventLevel::warning:
        setLabelSymbol(*icon, QStringLiteral("exclamationmark.triangle.fill"), color(NamedColor::orange), 12);
        break;
    case EventLevel::error:
        setLabelSymbol(*icon, QStringLiteral("xmark.circle.fill"), color(NamedColor::red), 12);
        break;
    }
    auto* meta = new QLabel(eventMetaLine(event), row);
    meta->setObjectName(QStringLiteral("metaLine"));
    meta->setTextFormat(Qt::PlainText);
    QFont small = meta->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    meta->setFont(small);
    meta->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryColor().name(QColor::HexArgb)));
    head->addWidget(icon);
    head->addWidget(meta);
    head->addStretch(1);
    layout->addLayout(head);
    // The message comes from the log as stored: plain text, at most two lines.
    auto* message = new QLabel(event.message, row);
    message->setObjectName(QStringLiteral("message"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    // Caps the label by the font's line spacing: at 17 pixels a line the limit is 34, and wrapped
    // text beyond that is cut off.
    message->setMaximumHeight(message->fontMetrics().lineSpacing() * 2);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(message);
    return row;
}

} // namespace

QString eventMetaLine(const AppEvent& event) {
    // Both values go into one arg() call, which fills the placeholders in a single pass. A title
    // that itself contains something like %2 is therefore left as it is.
    return i18n::localized(QStringLiteral("overview.events.meta"))
        .arg(title(event.source), event.timestamp.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")));
}

// As a Qt::Popup the frame is a window of its own that Qt closes on a click outside it; as a
// Qt::Widget it sits inside its parent.
EventPopover::EventPopover(EventManager& events, bool asPopup, QWidget* parent)
    : QFrame(parent, asPopup ? Qt::Popup : Qt::Widget)
    , events_(events) {
    setObjectName(QStringLiteral("eventsPopover"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(i18n::localized(QStringLiteral("overview.events.title")), this);
    title->setObjectName(QStringLiteral("eventsTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    clear_ = new QPushButton(i18n::localized(QStringLiteral("overview.events.clear")), this);
    clear_->setObjectName(QStringLiteral("clearEvents"));
    clear_->setFlat(true);
    clear_->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryColor().name(QColor::HexArgb)));
    // Changes the log itself, not just this view of it. No rows are removed here; that is left to
    // rebuild().
    connect(clear_, &QPushButton::clicked, this, [this] { events_.setEvents({}); });
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(clear_);
    layout->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("eventList"));
    // Lets the rows follow the width of the viewport, which the word-wrapped messages need since
    // there is no horizontal scroll bar.
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMaximumHeight(kListMaximumHeight);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_ = new QWidget(list_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    list_->setWidget(rows_);
    layout->addWidget(list_);

    empty_ = new QLabel(i18n::localized(QStringLiteral("overview.noEvents")), this);
    empty_->setObjectName(QStringLiteral("noEvents"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 8, 0, 8);
    empty_->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryColor().name(QColor::HexArgb)));
    layout->addWidget(empty_);

    // Connected before the first fill. The direct call below is needed because the signal reports
    // only later changes.
    connect(&events_, &EventManager::eventsChanged, this, &EventPopover::rebuild);
    rebuild();
}

void EventPopover::rebuild() {
    // takeAt() hands over the layout item but not the widget in it, so each is disposed of
    // separately. The trailing stretch is an item without a widget, hence the null check. Rows go
    // through deleteLater(), which leaves them alive until control is back in the event loop.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QList<AppEvent>& events = events_.events();
    for (const AppEvent& event : events)
        rowsLayout_->addWidget(eventRow(event, rows_));
    // Takes up spare height below the rows, so a short list stays at the top and its rows are not
    // pulled apart.
    rowsLayout_->addStretch(1);
    const bool any = !events.isEmpty();
    clear_->setVisible(any);
    list_->setVisible(any);
    empty_->setVisible(!any);
    if (any) {
        rows_->adjustSize();
        // The list is as tall as its rows up to the maximum: rows of 130 pixels give 130, rows of
        // 600 give 200 and a vertical scroll bar.
        list_->setFixedHeight(qMin(kListMaximumHeight, rows_->sizeHint().height()));
    }
    // Lets the popover shrink or grow with the new content, for example when the list gives way to
    // the empty label.
    adjustSize();
}

// Hiding is the common end of every way to dismiss the popover, so closed() is emitted here and
// not by the separate causes.
void EventPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

} // namespace tarnwick::dashboard

#include "moc_EventPopover.cpp"
