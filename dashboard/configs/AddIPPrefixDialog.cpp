#include "dashboard/configs/AddIPPrefixDialog.h"

#include "common/i18n/Localization.h"
#include "dashboard/configs/CidrText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::dashboard::configs {

namespace {

// The dialog's fixed texts are their own keys: shown as they are unless a table has them.
QString text(const char* utf8) {
    return i18n::localized(QString::fromUtf8(utf8));
}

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

AddIPPrefixDialog::AddIPPrefixDialog(QString& prefixText, std::function<void()> onAdd, QWidget* parent)
    : QDialog(parent)
    , text_(prefixText)
    , onAdd_(std::move(onAdd)) {
    setObjectName(QStringLiteral("addIPPrefixDialog"));
    setModal(true);
    setWindowTitle(text("添加 IP 段"));
    setFixedWidth(400);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    auto* title = new QLabel(text("添加 IP 段"), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    auto* group = new QVBoxLayout;
    group->setSpacing(12);
    auto* prompt = new QLabel(text("请输入 CIDR 格式的 IP 段"), this);
    prompt->setTextFormat(Qt::PlainText);
    QPalette pal = prompt->palette();
    pal.setColor(QPalette::WindowText, secondary);
    prompt->setPalette(pal);
    group->addWidget(prompt);
    field_ = new QLineEdit(text_, this);
    field_->setPlaceholderText(text("例如: 192.168.1.0/24"));
    group->addWidget(field_);
    error_ = captionLabel(QString(), this, QColor(255, 59, 48));
    error_->setWordWrap(true);
    error_->hide();
    group->addWidget(error_);
    group->addWidget(captionLabel(text("示例："), this, secondary));
    auto* examples = new QVBoxLayout;
    examples->setSpacing(4);
    for (const char* example :
         {"• 192.168.1.0/24 - 整个子网", "• 10.0.0.100/32 - 单个 IP", "• 172.16.0.0/16 - 大段网络"})
        examples->addWidget(captionLabel(text(example), this, secondary));
    group->addLayout(examples);
    column->addLayout(group);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(text("取消"), this);
    cancel_->setAutoDefault(false);
    add_ = new QPushButton(text("添加"), this);
    add_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(add_);
    column->addLayout(buttons);

    auto refresh = [this] { add_->setEnabled(!text_.isEmpty()); };
    connect(field_, &QLineEdit::textEdited, this, [this, refresh](const QString& edited) {
        text_ = edited;
        refresh();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &AddIPPrefixDialog::submit);
    refresh();
}

QString AddIPPrefixDialog::errorMessage() const {
    return error_->isHidden() ? QString() : error_->text();
}

void AddIPPrefixDialog::submit() {
    if (text_.isEmpty())
        return;
    // Checked exactly as typed; the page trims what it stores.
    if (isValidCIDR(text_)) {
        onAdd_();
        accept();
        return;
    }
    // Shown exactly as stored, never looked up.
    error_->setText(QStringLiteral("无效的 CIDR 格式，请使用类似 192.168.1.0/24 的格式"));
    error_->show();
}

} // namespace tarnwick::dashboard::configs
