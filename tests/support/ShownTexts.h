#pragma once
// What a window shows, checked where a person would look at its picture: every text it shows is
// whole and inside its parent, and something was drawn. Header only: for programs that link Qt
// Widgets.

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarnwick::test {

// Each visible label and button of `root` (itself included) with a text: a size of its own,
// inside its parent, and as wide as a one-line plain text needs (wrapped and rich texts are
// left to their layout). Returns how many were checked, so a caller can tell the page was built.
inline int expectTextsShownWhole(const QWidget& root) {
    int checked = 0;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<const QWidget*>())
        widgets.append(child);
    for (const QWidget* widget : widgets) {
        if (!widget->isVisibleTo(&root) && widget != &root)
            continue;
        QString text;
        bool oneLine = false;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
            oneLine = !label->wordWrap() && label->textFormat() != Qt::RichText &&
                      !(label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)) &&
                      !text.contains(QLatin1Char('\n'));
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
            text.remove(QLatin1Char('&')); // a mnemonic's mark is not drawn
        }
        if (text.trimmed().isEmpty())
            continue;
        ++checked;
        const std::string what = text.left(80).toStdString();
        EXPECT_FALSE(widget->rect().isEmpty()) << what;
        if (const QWidget* parent = widget->parentWidget(); parent && widget != &root) {
            EXPECT_TRUE(parent->rect().contains(widget->geometry()))
                << what << ": " << widget->geometry().x() << "," << widget->geometry().y() << " "
                << widget->width() << "x" << widget->height() << " in " << parent->width() << "x"
                << parent->height();
        }
        if (oneLine) {
            const auto* label = static_cast<const QLabel*>(widget);
            EXPECT_LE(label->fontMetrics().horizontalAdvance(text),
                      label->contentsRect().width() - 2 * label->margin())
                << what;
        }
    }
    return checked;
}

// True when the picture holds more than one colour: something was drawn on it.
inline bool showsSomething(const QImage& image) {
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace tarnwick::test
