/*
 * Builds a fixed-width modal form around one text field and decides when its content may be handed
 * on. Typing goes straight into the caller's string, and that string also decides whether the add
 * button is enabled. Submitting runs the CIDR check on it: a valid entry calls the callback and
 * closes the dialog with accept, an invalid one shows a red message and leaves the dialog open.
 * Cancelling rejects and leaves the typed text with the caller.
 */
#include "dashboard/configs/AddIPPrefixDialog.h"

#include "common/i18n/Localization.h"
#include "common/palette/SystemColor.h"
#include "dashboard/configs/CidrText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::dashboard::configs {

namespace {

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// Plain text keeps a translated string from being read as markup. The colour goes into a palette
// copy set on this one label, so its siblings keep theirs.
QLabel* captionLabel(const QString& content, QWidget* parent, const QColor& colour) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() - 1);
    label->setFont(caption);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

} // namespace

// Holds `prefixText` by reference, so that string must outlive the dialog.
AddIPPrefixDialog::AddIPPrefixDialog(QString& prefixText, std::function<void()> onAdd, QWidget* parent)
    : QDialog(parent)
    , text_(prefixText)
    , onAdd_(std::move(onAdd)) {
    setObjectName(QStringLiteral("addIPPrefixDialog"));
    setModal(true);
    setWindowTitle(text("settings.advance.add_ip_prefix"));
    setFixedWidth(400);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    auto* title = new QLabel(text("settings.advance.add_ip_prefix"), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    auto* group = new QVBoxLayout;
    group->setSpacing(12);
    auto* prompt = new QLabel(text("settings.advance.ip_prefix.prompt"), this);
    prompt->setTextFormat(Qt::PlainText);
    QPalette pal = prompt->palette();
    pal.setColor(QPalette::WindowText, secondary);
    prompt->setPalette(pal);
    group->addWidget(prompt);
    field_ = new QLineEdit(text_, this);
    field_->setPlaceholderText(text("settings.advance.ip_prefix.placeholder"));
    group->addWidget(field_);
    error_ = captionLabel(QString(), this, palette::systemColor(palette::SystemColor::red));
    error_->setWordWrap(true);
    error_->hide();
    group->addWidget(error_);
    group->addWidget(captionLabel(text("settings.advance.ip_prefix.examples"), this, secondary));
    auto* examples = new QVBoxLayout;
    examples->setSpacing(4);
    for (const char* example :
         {"settings.advance.ip_prefix.example_subnet", "settings.advance.ip_prefix.example_single",
          "settings.advance.ip_prefix.example_large"})
        examples->addWidget(captionLabel(text(example), this, secondary));
    group->addLayout(examples);
    column->addLayout(group);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(text("common.cancel"), this);
    // A push button in a dialog is auto-default: with focus on Cancel, Return would cancel instead
    // of adding.
    cancel_->setAutoDefault(false);
    add_ = new QPushButton(text("common.add"), this);
    add_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(add_);
    column->addLayout(buttons);

    auto refresh = [this] { add_->setEnabled(!text_.isEmpty()); };
    // textEdited fires for the user's typing but not for setText(), so text put into the field by
    // code reaches neither `text_` nor the add button.
    connect(field_, &QLineEdit::textEdited, this, [this, refresh](const QString& edited) {
        text_ = edited;
        refresh();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &AddIPPrefixDialog::submit);
    // Sets the starting state: an entry kept from last time enables Add at once, an empty one
    // disables it.
    refresh();
}

QString AddIPPrefixDialog::errorMessage() const {
    // isHidden() follows the label's own hide() and show(), so the answer does not depend on the
    // dialog being on screen.
    return error_->isHidden() ? QString() : error_->text();
}

void AddIPPrefixDialog::submit() {
    // submit() is public and can be called past the disabled button, so emptiness is checked here
    // too.
    if (text_.isEmpty())
        return;
    // Checked exactly as typed; the page trims what it stores.
    if (isValidCIDR(text_)) {
        // The callback comes first, so the page has taken the entry by the time accept() ends the
        // dialog.
        onAdd_();
        accept();
        return;
    }
    error_->setText(text("settings.advance.ip_prefix.invalid"));
    error_->show();
}

} // namespace tarnwick::dashboard::configs

#include "moc_AddIPPrefixDialog.cpp"
