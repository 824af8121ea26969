/*
 * Builds the advanced settings page in code and keeps its controls in step with an
 * AdvancedSettingsModel. User input goes from a control's signal to a model setter; the model's
 * change signals lead back to the refresh methods, which write the controls without calling those
 * setters again. Switches and pickers are found through maps keyed by name, so the name given when
 * a control is built must match the one used to refresh it. The constructor therefore builds every
 * section before its first refresh, and the model's appear() waits until the page is first shown.
 */
#include "dashboard/configs/AdvancedSettingsPage.h"

#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/configs/AddIPPrefixDialog.h"
#include "dashboard/shell/Palette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::dashboard::configs {

namespace {

QString advancedText(const QString& key) {
    return i18n::localized(key);
}

// System colours the shared palette does not name.
const QColor kYellow(255, 204, 0);
const QColor kAdvancedSettingsPageCyan(50, 173, 230);

// Takes the widget's own text colour at 55 % opacity, so secondary text and symbols suit whatever
// palette the widget has, light or dark, without a fixed grey.
QColor secondaryOf(const QWidget* widget) {
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(0.55);
    return c;
}

// The design's points are device-independent pixels.
QLabel* textLabel(const QString& content, QWidget* parent, int points, QFont::Weight weight) {
    auto* label = new QLabel(content, parent);
    // Labels also show stored prefixes, so the text is taken literally: angle brackets in it
    // appear as typed and are not read as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(points);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// The colour is worked out from the parent's palette, not the label's, so a parent must be given;
// it is dereferenced without a check.
QLabel* hint(const QString& key, QWidget* parent) {
    QLabel* label = textLabel(advancedText(key), parent, 11, QFont::Normal);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondaryOf(parent));
    label->setPalette(pal);
    return label;
}

// The image is 4 larger than the glyph in both directions, which leaves room around the symbol: a
// glyph of 16 gives a 20 by 20 image. The widget is only asked for its pixel ratio and does not
// own the icon.
QIcon tintedSymbolIcon(const QString& symbol, const QColor& colour, qreal glyph, const QWidget* widget) {
    return QIcon(QPixmap::fromImage(symbols::symbolImage(symbol, colour, QSizeF(glyph + 4, glyph + 4), glyph,
                                                         widget->devicePixelRatioF())));
}

} // namespace

SettingsIconView::SettingsIconView(QString icon, QColor color, qreal containerSize, qreal cornerRadius,
                                   QWidget* parent)
    : QWidget(parent)
    , icon_(std::move(icon))
    , color_(std::move(color))
    , size_(containerSize)
    , radius_(cornerRadius) {
    // A fixed size keeps the row layouts from stretching the tile. The conversion cuts off a
    // fraction, so 28.5 would give 28 pixels.
    setFixedSize(int(size_), int(size_));
}

QSize SettingsIconView::sizeHint() const {
    return {int(size_), int(size_)};
}

// The rounded square is filled first and the white symbol goes over it. The symbol's image is as
// large as the whole tile, so it is drawn from the corner and no offset is computed here.
void SettingsIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size_, size_), radius_, radius_);
    painter.fillPath(path, color_);
    // The symbol keeps its 14 points whatever the tile's size.
    painter.drawImage(QPointF(0, 0),
                      symbols::symbolImage(icon_, Qt::white, QSizeF(size_, size_), 14, devicePixelRatioF()));
}

AdvancedSettingsPage::AdvancedSettingsPage(AdvancedSettingsPageServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("advancedSettingsPage"));
    // An empty std::function throws when called, and ask and alert are called without a check, so
    // both get a default here. explainNeedsTrayApp may stay empty because its one caller tests it
    // first.
    if (!services_.ask)
        services_.ask = [this](const ModalQuestion& question) { return askModally(this, question); };
    if (!services_.alert)
        services_.alert = &showAlertBox;
    // The page is the model's QObject parent, so the model lives until the page's children are
    // destroyed. It has to exist before the sections are built, since some of their signals
    // connect to it directly.
    model_ = new AdvancedSettingsModel(services_.model, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(20, 8, 20, 0);
    QLabel* title = textLabel(advancedText(QStringLiteral("dashboard.title")), this, font().pointSizeF() + 3,
                              QFont::Bold);
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    restart_ = new QToolButton(this);
    restart_->setText(advancedText(QStringLiteral("dashboard.restart_kernel")));
    restart_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    restart_->setAutoRaise(true);
    restart_->setIcon(tintedSymbolIcon(QStringLiteral("arrow.triangle.2.circlepath"),
                                       palette().color(QPalette::ButtonText), 14, this));
    connect(restart_, &QToolButton::clicked, this, &AdvancedSettingsPage::requestRestart);
    toolbar->addWidget(restart_);
    // The toolbar goes into the outer layout, beside the scroll area and not inside it, so the
    // title and the restart button stay put while the sections scroll.
    outer->addLayout(toolbar);

    auto* scroll = new QScrollArea(this);
    // The body takes the width of the viewport, which is what lets the word-wrapped hints break to
    // fit the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(6);

    // 1: core logs.
    {
        QWidget* box = section(QStringLiteral("settings.kernel.logs"), column);
        // section() gives its box a QVBoxLayout, and this cast, like those in the other blocks,
        // relies on that. Changing the layout type there means changing it here too.
        auto* rows = static_cast<QVBoxLayout*>(box->layout());
        // Each level gives a pair of label key and stored value: a level "x" is shown as the text
        // for "settings.kernel.log_level_x" while "x" itself is what the model receives.
        QList<std::pair<QString, QString>> levels;
        for (const QString& level : kernelLogLevels())
            levels.append({QStringLiteral("settings.kernel.log_level_") + level, level});
        QComboBox* level = makePicker(QStringLiteral("kernelLogLevel"), levels, 120);
        // activated fires only for the user's choice, not for setCurrentIndex, and it also fires
        // when the current entry is picked again. The value is read from the item data because the
        // visible text is translated.
        connect(level, &QComboBox::activated, this,
                [this, level](int index) { model_->sendKernelLogLevel(level->itemData(index).toString()); });
        rows->addWidget(row(QStringLiteral("slider.horizontal.3"), color(NamedColor::orange),
                            QStringLiteral("settings.kernel.log_level"), level));
        auto* open = new QLabel(body);
        open->setPixmap(QPixmap::fromImage(symbols::symbolImage(QStringLiteral("arrow.up.right.square"),
                                                                secondaryOf(this), QSizeF(16, 16), 12,
                                                                devicePixelRatioF())));
        viewLogs_ = new QPushButton(body);
        viewLogs_->setFlat(true);
        viewLogs_->setCursor(Qt::PointingHandCursor);
        // The whole row sits inside the button. Its tile and labels do not handle mouse presses,
        // so a click on them passes up to the button and the full width opens the log.
        auto* logsRow = new QHBoxLayout(viewLogs_);
        logsRow->setContentsMargins(0, 0, 0, 0);
        logsRow->addWidget(row(QStringLiteral("doc.text.magnifyingglass"), color(NamedColor::green),
                               QStringLiteral("settings.kernel.view_logs"), open));
        // A push button takes its size hint from its text and icon, both empty here, and not from
        // the layout inside it. Without a minimum height the 28-pixel tile could be squeezed; 36
        // leaves 8 to spare.
        viewLogs_->setMinimumHeight(36);
        connect(viewLogs_, &QPushButton::clicked, model_, &AdvancedSettingsModel::openCoreLog);
        rows->addWidget(viewLogs_);
    }
    // 2: connection.
    {
        QWidget* box = section(QStringLiteral("settings.advance.connection"), column);
        auto* rows = static_cast<QVBoxLayout*>(box->layout());
        // The field name here is the one refreshFromModel() looks up. The member pointer picks the
        // setter that the click calls.
        addToggle(rows, QStringLiteral("unifiedDelay"), QStringLiteral("clock.arrow.circlepath"),
                  color(NamedColor::blue), QStringLiteral("settings.advance.unified_delay"),
                  &AdvancedSettingsModel::setUnifiedDelay);
        addToggle(rows, QStringLiteral("tcpConcurrent"), QStringLiteral("arrow.trianglehead.merge"),
                  color(NamedColor::green), QStringLiteral("settings.advance.tcp_concurrent"),
                  &AdvancedSettingsModel::setTcpConcurrent);
        addToggle(rows, QStringLiteral("ipv6"), QStringLiteral("network"), color(NamedColor::purple),
                  QStringLiteral("settings.advance.ipv6"), &AdvancedSettingsModel::setIpv6);
        QComboBox* quic =
            makePicker(QStringLiteral("quicBlockMode"),
                       {{QStringLiteral("settings.advance.quic_block.off"), QStringLiteral("off")},
                        {QStringLiteral("settings.advance.quic_block.all"), QStringLiteral("all")},
                        {QStringLiteral("settings.advance.quic_block.overseas"), QStringLiteral("overseas")}},
                       150);
        connect(quic, &QComboBox::activated, this,
                [this, quic](int index) { model_->setQuicBlockMode(quic->itemData(index).toString()); });
        rows->addWidget(row(QStringLiteral("bolt.horizontal.circle"), color(NamedColor::orange),
                            QStringLiteral("settings.advance.quic_block"), quic));
    }
    // 3: local network.
    {
        QWidget* box = section(QStringLiteral("settings.advance.lan"), column);
        addToggle(static_cast<QVBoxLayout*>(box->layout()), QStringLiteral("allowLan"),
                  QStringLiteral("wifi"), color(NamedColor::orange),
                  QStringLiteral("settings.advance.allow_lan"), &AdvancedSettingsModel::setAllowLan);
    }
    // 4: proxy authentication.
    {
        QWidget* box = section(QStringLiteral("settings.advance.proxy_authentication"), column);
        auto* rows = static_cast<QVBoxLayout*>(box->layout());
        // row() takes a single trailing widget, so the field and its neighbour are wrapped in one
        // group.
        auto* userGroup = new QWidget(body);
        auto* userLayout = new QHBoxLayout(userGroup);
        userLayout->setContentsMargins(0, 0, 0, 0);
        userLayout->setSpacing(4);
        username_ = new QLineEdit(userGroup);
        username_->setFixedWidth(150);
        userLayout->addWidget(username_);
        // Keeps the field in line with the password field and its eye button.
        auto* filler = new QWidget(userGroup);
        // 150 for the field, 4 of spacing and 20 here make 174, the same width as the password
        // group below with its 20-pixel button.
        filler->setFixedSize(20, 20);
        userLayout->addWidget(filler);
        rows->addWidget(row(QStringLiteral("person.fill"), color(NamedColor::blue),
                            QStringLiteral("settings.advance.username"), userGroup));

        auto* passGroup = new QWidget(body);
        auto* passLayout = new QHBoxLayout(passGroup);
        passLayout->setContentsMargins(0, 0, 0, 0);
        passLayout->setSpacing(4);
        password_ = new QLineEdit(passGroup);
        password_->setFixedWidth(150);
        // Starts masked, in agreement with showPassword_ being false; togglePasswordVisibility()
        // flips both from there.
        password_->setEchoMode(QLineEdit::Password);
        eye_ = new QToolButton(passGroup);
        eye_->setAutoRaise(true);
        eye_->setFixedSize(20, 20);
        eye_->setIcon(tintedSymbolIcon(QStringLiteral("eye"), secondaryOf(this), 13, this));
        passLayout->addWidget(password_);
        passLayout->addWidget(eye_);
        rows->addWidget(row(QStringLiteral("lock.shield"), color(NamedColor::red),
                            QStringLiteral("settings.advance.password"), passGroup));
        rows->addWidget(hint(QStringLiteral("settings.advance.auth_hint"), body));
        // textEdited reports typing only, not setText(). So each keystroke reaches the model,
        // while refreshCredentials() can fill the fields without sending the same text back.
        connect(username_, &QLineEdit::textEdited, model_, &AdvancedSettingsModel::setUsername);
        connect(password_, &QLineEdit::textEdited, model_, &AdvancedSettingsModel::setPassword);
        connect(eye_, &QToolButton::clicked, this, &AdvancedSettingsPage::togglePasswordVisibility);
    }
    // 5: prefixes that skip authentication.
    {
        QWidget* box = section(QStringLiteral("settings.advance.skip_auth_section"), column);
        auto* rows = static_cast<QVBoxLayout*>(box->layout());
        auto* badge = textLabel(advancedText(QStringLiteral("settings.advance.default_prefix")), body, 11,
                                QFont::Normal);
        badge->setContentsMargins(8, 4, 8, 4);
        QColor badgeText = secondaryOf(this);
        QColor badgeFill = badgeText;
        // setAlphaF replaces the opacity and does not multiply it: the fill ends at 0.1, not at
        // 0.1 of the text's 0.55.
        badgeFill.setAlphaF(0.1);
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; }")
                                 .arg(badgeText.name(QColor::HexArgb), badgeFill.name(QColor::HexArgb)));
        // This row has no remove button and lies outside prefixRows_, so rebuildPrefixRows() never
        // touches it.
        QWidget* fixed = row(QStringLiteral("checkmark.shield.fill"), color(NamedColor::green),
                             QStringLiteral("127.0.0.0/8"), badge);
        rows->addWidget(fixed);
        // A layout of its own holds the stored prefixes. It can be emptied and refilled while its
        // rows stay between the fixed row above and the add button below.
        prefixRows_ = new QVBoxLayout;
        prefixRows_->setContentsMargins(0, 0, 0, 0);
        rows->addLayout(prefixRows_);
        addPrefix_ = new QPushButton(body);
        addPrefix_->setFlat(true);
        // As with the log button, the inner layout does not count towards the button's size hint,
        // so the height is set by hand.
        addPrefix_->setMinimumHeight(36);
        auto* addRow = new QHBoxLayout(addPrefix_);
        addRow->setContentsMargins(0, 0, 0, 0);
        addRow->setSpacing(12);
        addRow->addWidget(new SettingsIconView(QStringLiteral("plus.circle.fill"), color(NamedColor::green),
                                               28, 6, addPrefix_));
        addRow->addWidget(textLabel(advancedText(QStringLiteral("settings.advance.add_ip_prefix")),
                                    addPrefix_, 13, QFont::Medium));
        addRow->addStretch(1);
        rows->addWidget(addPrefix_);
        rows->addWidget(hint(QStringLiteral("settings.advance.skip_auth_hint"), body));
        connect(addPrefix_, &QPushButton::clicked, this, &AdvancedSettingsPage::showAddIPPrefixDialog);
    }
    // 6: process lookup.
    {
        QWidget* box = section(QStringLiteral("settings.advance.process"), column);
        QComboBox* mode = makePicker(QStringLiteral("findProcessMode"),
                                     {{QStringLiteral("Always"), QStringLiteral("always")},
                                      {QStringLiteral("Strict"), QStringLiteral("strict")},
                                      {QStringLiteral("Off"), QStringLiteral("off")}},
                                     100);
        // The handler passes on the lower-case value from the item data, not the capitalised
        // label.
        connect(mode, &QComboBox::activated, this,
                [this, mode](int index) { model_->setFindProcessMode(mode->itemData(index).toString()); });
        box->layout()->addWidget(row(QStringLiteral("gearshape.2"), color(NamedColor::teal),
                                     QStringLiteral("settings.advance.find_process_mode_with_hint"), mode));
    }
    // 7: storage.
    {
        QWidget* box = section(QStringLiteral("settings.advance.storage"), column);
        auto* rows = static_cast<QVBoxLayout*>(box->layout());
        addToggle(rows, QStringLiteral("storeSelected"), QStringLiteral("bookmark.fill"), kYellow,
                  QStringLiteral("settings.advance.store_selected"),
                  &AdvancedSettingsModel::setStoreSelected);
        addToggle(rows, QStringLiteral("storeFakeIP"), QStringLiteral("externaldrive.fill"),
                  kAdvancedSettingsPageCyan, QStringLiteral("settings.advance.store_fake_ip"),
                  &AdvancedSettingsModel::setStoreFakeIP);
    }
    // 8: two hint lines.
    {
        auto* hints = new QVBoxLayout;
        hints->setSpacing(4);
        for (const QString& key : {QStringLiteral("settings.advance.restart_hint"),
                                   QStringLiteral("settings.advance.scope_hint")}) {
            QLabel* line = hint(key, body);
            line->setAlignment(Qt::AlignHCenter);
            hints->addWidget(line);
        }
        column->addSpacing(12);
        column->addLayout(hints);
    }
    // The stretch takes up spare height, so on a tall window the sections stay at the top and do
    // not spread apart.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // From here on, a change in the model reaches the controls by these signals alone; the input
    // handlers above do not refresh the page themselves.
    connect(model_, &AdvancedSettingsModel::settingsChanged, this, &AdvancedSettingsPage::refreshFromModel);
    connect(model_, &AdvancedSettingsModel::credentialsChanged, this,
            &AdvancedSettingsPage::refreshCredentials);
    connect(model_, &AdvancedSettingsModel::alertRaised, this,
            [this](const QString& alertTitle, const QString& alertMessage) {
                services_.alert(this, alertTitle, alertMessage);
            });
    // Runs last because it dereferences controls looked up by name, and all of them must be
    // registered by now. The user name and password fields are not filled here; they wait for
    // credentialsChanged.
    refreshFromModel();
}

// Adds a header and an empty rounded box to the given layout and returns the box, whose layout the
// caller then fills. Both are created under the page, but the layout they are added to moves them
// to its own widget.
QWidget* AdvancedSettingsPage::section(const QString& headerKey, QVBoxLayout* into) {
    QLabel* header = textLabel(advancedText(headerKey), this, 12, QFont::DemiBold);
    QPalette pal = header->palette();
    pal.setColor(QPalette::WindowText, secondaryOf(this));
    header->setPalette(pal);
    into->addSpacing(8);
    into->addWidget(header);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("settingsSection"));
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05);
    // The selector names this one frame. QLabel is itself a QFrame, so a plain QFrame rule would
    // give every label in the box the same background and rounding.
    box->setStyleSheet(QStringLiteral("QFrame#settingsSection { background: %1; border-radius: 8px; }")
                           .arg(fill.name(QColor::HexArgb)));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(8);
    into->addWidget(box);
    return box;
}

// Lays out tile, label, stretch and trailing widget, so the trailing widget sits at the right
// edge; null leaves that place empty. The layout makes the trailing widget a child of the row, so
// deleting a row deletes its control as well.
QWidget* AdvancedSettingsPage::row(const QString& icon, const QColor& colour, const QString& labelKey,
                                   QWidget* trailing, bool localiseLabel) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SettingsIconView(icon, colour, 28, 6, line));
    layout->addWidget(textLabel(localiseLabel ? advancedText(labelKey) : labelKey, line, 13, QFont::Medium));
    layout->addStretch(1);
    if (trailing)
        layout->addWidget(trailing);
    return line;
}

// Creates a check box, registers it under the field name and adds its row. The name must be
// unique, as a second insert would replace the first in the map, and refreshFromModel() needs it
// in its own table to show the stored value.
QCheckBox* AdvancedSettingsPage::addToggle(QVBoxLayout* rows, const QString& field, const QString& icon,
                                           const QColor& colour, const QString& labelKey,
                                           void (AdvancedSettingsModel::*set)(bool)) {
    auto* toggle = new QCheckBox(this);
    toggle->setObjectName(field);
    // Only the user's click applies; the page's own refresh does not.
    connect(toggle, &QCheckBox::clicked, this, [this, set](bool on) { (model_->*set)(on); });
    toggles_.insert(field, toggle);
    rows->addWidget(row(icon, colour, labelKey, toggle));
    return toggle;
}

// Each option pairs a label key with the value kept as item data; handlers read that value and
// refreshFromModel() searches for it. The caller still has to place the picker in a row and
// connect it.
QComboBox* AdvancedSettingsPage::makePicker(const QString& field,
                                            const QList<std::pair<QString, QString>>& options, int width) {
    auto* picker = new QComboBox(this);
    picker->setObjectName(field);
    for (const auto& [labelKey, value] : options)
        picker->addItem(advancedText(labelKey), value);
    picker->setFixedWidth(width);
    pickers_.insert(field, picker);
    return picker;
}

// Gives null for a name that was never registered; picker() does the same.
QCheckBox* AdvancedSettingsPage::toggle(const QString& field) const {
    return toggles_.value(field);
}

QComboBox* AdvancedSettingsPage::picker(const QString& field) const {
    return pickers_.value(field);
}

// The order is that of the stored prefixes. The pointers hold only until the next rebuild, which
// schedules these buttons for deletion, so fetch the list again after a change.
QList<QToolButton*> AdvancedSettingsPage::removePrefixButtons() const {
    return removeButtons_;
}

// Copies the model's state into the controls. Signals are blocked while each one is set, so
// nothing listening to a control takes the refresh for an input. Every name used here must have
// been registered by addToggle() or makePicker(), because a missing one yields null and is
// dereferenced.
void AdvancedSettingsPage::refreshFromModel() {
    const AdvanceSettings& s = model_->settings();
    const std::pair<const char*, bool> switches[] = {
        {"unifiedDelay", s.unifiedDelay}, {"tcpConcurrent", s.tcpConcurrent}, {"ipv6", s.ipv6},
        {"allowLan", s.allowLan},         {"storeSelected", s.storeSelected}, {"storeFakeIP", s.storeFakeIP}};
    for (const auto& [field, on] : switches) {
        QCheckBox* box = toggles_.value(QString::fromLatin1(field));
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
    auto select = [this](const QString& field, const QString& value) {
        QComboBox* box = pickers_.value(field);
        const QSignalBlocker block(box);
        // findData gives -1 for a value that is not among the options, and the picker then shows
        // no selection instead of a wrong one.
        box->setCurrentIndex(box->findData(value));
    };
    select(QStringLiteral("kernelLogLevel"), model_->kernelLogLevel());
    select(QStringLiteral("quicBlockMode"), s.quicBlockMode);
    select(QStringLiteral("findProcessMode"), s.findProcessMode);
    rebuildPrefixRows();
}

// Rebuilds the rows only when the list has changed. The prefixes on screen are read back from the
// buttons' "prefix" property, so a refresh caused by some other setting leaves the rows and the
// keyboard focus in them alone.
void AdvancedSettingsPage::rebuildPrefixRows() {
    const QStringList& prefixes = model_->settings().skipAuthPrefixes;
    QStringList shown;
    for (QToolButton* button : std::as_const(removeButtons_))
        shown.append(button->property("prefix").toString());
    if (shown == prefixes)
        return;
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    while (QLayoutItem* item = prefixRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop because this can run inside the click of a remove
            // button that belongs to one of these rows; deleting it at once would destroy the
            // sender mid-signal. Hiding keeps the old row from showing until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old buttons are only waiting for deletion, so the list must not keep pointers to them.
    removeButtons_.clear();
    for (int position = 0; position < prefixes.size(); ++position) {
        auto* remove = new QToolButton(this);
        remove->setAutoRaise(true);
        remove->setIcon(
            tintedSymbolIcon(QStringLiteral("xmark.circle.fill"), color(NamedColor::red), 16, this));
        remove->setProperty("prefix", prefixes[position]);
        // The button remembers a position, which tells equal entries apart but holds only for this
        // list. After removing position 1 of A, B, C the list is A, C; it differs from what is
        // shown, so all rows are rebuilt and C gets position 1.
        connect(remove, &QToolButton::clicked, this,
                [this, position] { model_->removeSkipAuthPrefix(position); });
        removeButtons_.append(remove);
        // The stored text as it is, not looked up.
        prefixRows_->addWidget(row(QStringLiteral("network"), color(NamedColor::blue), prefixes[position],
                                   remove,
                                   /*localiseLabel=*/false));
    }
}

// setText does not emit textEdited, so filling the fields does not call the model's setters. It
// does move the cursor to the end.
void AdvancedSettingsPage::refreshCredentials() {
    username_->setText(model_->username());
    password_->setText(model_->password());
}

// Only the display changes; the text and the model are left alone. The icon shows what the next
// click does: a crossed eye while the password is readable.
void AdvancedSettingsPage::togglePasswordVisibility() {
    showPassword_ = !showPassword_;
    password_->setEchoMode(showPassword_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(tintedSymbolIcon(showPassword_ ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                   secondaryOf(this), 13, this));
}

void AdvancedSettingsPage::requestRestart() {
    // Nobody would restart the core: say so instead of asking.
    if (!model_->isTrayAppRunning()) {
        explainRestartNeedsTrayApp();
        return;
    }
    // ask returns only once the question is answered, and the tray app may have gone by then. That
    // is why the result of the request is checked too, with the same explanation if it fails.
    const bool confirmed = services_.ask(ModalQuestion{
        QStringLiteral("advanced.restartQuestion"),
        advancedText(QStringLiteral("alert.restart_kernel.title")),
        advancedText(QStringLiteral("alert.restart_kernel.message")),
        advancedText(QStringLiteral("alert.restart_kernel.confirm")), QMessageBox::DestructiveRole});
    if (confirmed && !model_->requestKernelRestart())
        explainRestartNeedsTrayApp();
}

// Tries the injected explanation first. Only when there is none, or it returns false, does the
// alert appear, with the action's name put into its text.
void AdvancedSettingsPage::explainRestartNeedsTrayApp() {
    const QString action = advancedText(QStringLiteral("dashboard.restart_kernel"));
    if (services_.explainNeedsTrayApp && services_.explainNeedsTrayApp(action))
        return;
    services_.alert(
        this, advancedText(QStringLiteral("alert.restart_kernel.title")),
        i18n::withArguments(advancedText(QStringLiteral("dashboard.banner.needs_tray")), {action}));
}

void AdvancedSettingsPage::showAddIPPrefixDialog() {
    // dialog_ is a QPointer and becomes null once a closed dialog has been destroyed, so this
    // branch meets only one that still exists. It is replaced, so prefixDialog() always refers to
    // the newest.
    if (dialog_)
        dialog_->deleteLater();
    dialog_ = new AddIPPrefixDialog(
        model_->newIPPrefix, [this] { model_->addIPPrefix(); }, this);
    // The dialog deletes itself on closing, so nobody has to keep track of it. open() returns at
    // once, and the prefix is added later through the callback.
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->open();
}

void AdvancedSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_)
        return;
    // Set before the call, so a show event arriving while appear() runs cannot start it twice.
    // Hiding and showing the page again does not repeat it.
    appeared_ = true;
    model_->appear();
}

} // namespace tarnwick::dashboard::configs

#include "moc_AdvancedSettingsPage.cpp"
