/*
 * Builds three stacked pages once and then follows the state of a VisionTest that it refers to but
 * does not own. Clicks go straight to the test; the page shown changes in render, which runs when
 * the test emits changed and once at construction. render asks panel() for the state, switches the
 * page and refreshes what that page shows. The option buttons are the one part built anew each
 * time, since they depend on the open question.
 */
#include "dashboard/identity/view/VisionTestSection.h"

#include "common/i18n/Localization.h"
#include "common/palette/SystemColor.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/identity/VisionTest.h"
#include "dashboard/identity/view/IdentityColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwick::dashboard::identity {

namespace {

QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Multiplies the alpha the colour already has instead of replacing it: 0.10 on an opaque colour
// gives 0.10, and 2.0 on that gives 0.20. The product has to stay within 0 to 1.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

// Flat button with our colours: text colour on a tinted rounded fill.
void styleButton(QPushButton* button, const QColor& text, const QColor& fill, int radius, int padH, int padV,
                 const QFont& font) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font);
    // The placeholders fill in number order, so padV comes before padH here although the
    // parameters run the other way: the style sheet's padding takes the vertical value first. The
    // pressed fill has twice the alpha of the normal one, so a fill should have an alpha of at
    // most 0.5.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                       " padding: %4px %5px; }"
                       "QPushButton:pressed { background: %6; }")
            .arg(rgba(text), rgba(fill))
            .arg(radius)
            .arg(padV)
            .arg(padH)
            .arg(rgba(withAlpha(fill, 2.0))));
}

QString withNumber(const char* key, qint64 n) {
    // The localised text carries a literal "%lld", which QString::arg would not fill, so it is
    // replaced as plain text. A translation without it comes back unchanged, with no number.
    return i18n::localized(QString::fromLatin1(key)).replace(QStringLiteral("%lld"), QString::number(n));
}

} // namespace

// The section keeps a reference to `test`, so the test has to outlive it. The accent is worked out
// from the hue here and not updated later.
VisionTestSection::VisionTestSection(VisionTest& test, double hue, QWidget* parent)
    : QWidget(parent)
    , test_(test)
    , hue_(hue)
    , pages_(new QStackedWidget(this)) {
    setFixedWidth(kWidth);
    const QColor accent = accentColor(hue_);
    const QFont medium = systemFont(textStyle::subheadline, QFont::Medium);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 12);
    outer->addWidget(pages_);

    // Idle: the start button over the description.
    auto* idle = new QWidget;
    auto* idleLayout = new QVBoxLayout(idle);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->setSpacing(8);
    start_ = new QPushButton(i18n::localized(QStringLiteral("identity.visionTest.start")));
    start_->setIcon(
        QPixmap::fromImage(symbols::symbolImage(QStringLiteral("eye"), accent, QSizeF(14, 14), 14, 0)));
    styleButton(start_, accent, withAlpha(accent, 0.10), 8, 20, 10, medium);
    auto* description = new QLabel(i18n::localized(QStringLiteral("identity.visionTest.description")));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    description->setFont(systemFont(textStyle::caption));
    description->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(secondaryLabel())));
    idleLayout->addWidget(start_, 0, Qt::AlignHCenter);
    idleLayout->addWidget(description);
    idleLayout->addStretch();
    // The pages are added in the order of the Panel enumerators, because render uses the
    // enumerator's value as the page index: idle is 0, asking 1, completed 2. A new panel needs
    // its page at the matching place.
    pages_->addWidget(idle);
    connect(start_, &QPushButton::clicked, &test_, &VisionTest::startTest);

    // Asking: the question over its three numbers.
    auto* asking = new QWidget;
    auto* askingLayout = new QVBoxLayout(asking);
    askingLayout->setContentsMargins(0, 0, 0, 0);
    askingLayout->setSpacing(10);
    question_ = new QLabel;
    question_->setAlignment(Qt::AlignHCenter);
    question_->setWordWrap(true);
    question_->setFont(systemFont(textStyle::subheadline));
    question_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(secondaryLabel())));
    // Stays empty until render fills it with the options of a question.
    optionRow_ = new QHBoxLayout;
    optionRow_->setSpacing(12);
    optionRow_->setAlignment(Qt::AlignHCenter);
    askingLayout->addWidget(question_);
    askingLayout->addLayout(optionRow_);
    askingLayout->addStretch();
    pages_->addWidget(asking);

    // Completed: the result over retry and close.
    auto* completed = new QWidget;
    auto* completedLayout = new QVBoxLayout(completed);
    completedLayout->setContentsMargins(0, 0, 0, 0);
    completedLayout->setSpacing(12);
    auto* resultRow = new QHBoxLayout;
    resultRow->setSpacing(8);
    resultRow->setAlignment(Qt::AlignHCenter);
    resultIcon_ = new QLabel;
    // The same size as the symbol that render draws, so the pixmap fits without being cut.
    resultIcon_->setFixedSize(16, 16);
    result_ = new QLabel;
    result_->setFont(medium);
    resultRow->addWidget(resultIcon_);
    resultRow->addWidget(result_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setAlignment(Qt::AlignHCenter);
    retry_ = new QPushButton(i18n::localized(QStringLiteral("identity.visionTest.retry")));
    styleButton(retry_, accent, withAlpha(accent, 0.10), 6, 16, 8, medium);
    close_ = new QPushButton(i18n::localized(QStringLiteral("identity.visionTest.close")));
    styleButton(close_, secondaryLabel(), secondaryLabel(0.10), 6, 16, 8, medium);
    buttons->addWidget(retry_);
    buttons->addWidget(close_);
    completedLayout->addLayout(resultRow);
    completedLayout->addLayout(buttons);
    completedLayout->addStretch();
    pages_->addWidget(completed);
    connect(retry_, &QPushButton::clicked, &test_, &VisionTest::startTest);
    connect(close_, &QPushButton::clicked, &test_, &VisionTest::close);

    // The signal reports later changes; the direct call after it shows the state the test is in
    // already, which need not be idle.
    connect(&test_, &VisionTest::changed, this, &VisionTestSection::render);
    render();
}

VisionTestSection::Panel VisionTestSection::panel() const {
    // Activity is checked first, so a test that is not active shows the start button even if it
    // still counts as completed.
    if (!test_.isTestActive())
        return Panel::idle;
    return test_.testCompleted() ? Panel::completed : Panel::asking;
}

QList<QPushButton*> VisionTestSection::optionButtons() const {
    return options_;
}

QString VisionTestSection::questionText() const {
    return question_->text();
}

QString VisionTestSection::resultText() const {
    return result_->text();
}

void VisionTestSection::render() {
    const Panel now = panel();
    pages_->setCurrentIndex(static_cast<int>(now));
    if (now == Panel::asking) {
        // The test counts questions from 0 and the text from 1: index 0 is shown as question 1.
        question_->setText(withNumber("identity.visionTest.question %lld", test_.currentQuestion() + 1));
        // The clicked button may be the one still emitting: let it go after the event.
        for (QPushButton* old : std::as_const(options_)) {
            // Leaving the layout does not hide a widget or take it from its parent page, so the
            // old button is hidden at once and does not show beside the new ones until it is
            // deleted.
            optionRow_->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
        // Drops the pointers before the deferred deletion, so optionButtons returns just the
        // buttons of the current question.
        options_.clear();
        const QFont optionFont = systemFont(16, QFont::DemiBold);
        for (const QString& option : test_.options()) {
            auto* button = new QPushButton(option);
            button->setFixedSize(60, 40);
            styleButton(button, primaryLabel(), secondaryLabel(0.10), 8, 0, 0, optionFont);
            // The option's own text goes back, whatever the button shows.
            connect(button, &QPushButton::clicked, &test_, [this, option] { test_.selectOption(option); });
            // The row belongs to the asking page's layout, so adding the button also makes that
            // page its parent and owner.
            optionRow_->addWidget(button);
            button->show(); // added to a panel that may already be shown
            options_.append(button);
        }
    } else if (now == Panel::completed) {
        const bool passed = test_.passed();
        // Kept as a member so that resultSymbol can report it. It is empty before the first result
        // and keeps the last one after the panel changes.
        resultSymbol_ =
            passed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
        const QColor tint =
            palette::systemColor(passed ? palette::SystemColor::green : palette::SystemColor::orange);
        resultIcon_->setPixmap(
            QPixmap::fromImage(symbols::symbolImage(resultSymbol_, tint, QSizeF(16, 16), 16, 0)));
        result_->setText(withNumber("identity.visionTest.result %lld", test_.correctCount()));
    }
}

} // namespace tarnwick::dashboard::identity

#include "moc_VisionTestSection.cpp"
