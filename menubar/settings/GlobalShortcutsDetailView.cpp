#include "menubar/settings/GlobalShortcutsDetailView.h"

#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"
#include "platform/shortcuts/GlobalShortcutRegistry.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTranslator>

namespace tarnwick::settings {

QList<ShortcutSection> shortcutSections() {
    return {
        {QStringLiteral("settings.shortcuts.proxy"),
         {{"network", colors::blue(), "settings.shortcuts.toggle_system_proxy", "shortcut.toggleSystemProxy"},
          {"shield.lefthalf.filled", colors::green(), "settings.shortcuts.toggle_tun",
           "shortcut.toggleTunMode"},
          {"xmark.circle", colors::gray(), "settings.shortcuts.disable_takeover",
           "shortcut.disableNetworkTakeover"}}},
        {QStringLiteral("settings.shortcuts.mode"),
         {{"arrow.left.arrow.right", colors::gray(), "settings.shortcuts.mode_direct", "shortcut.modeDirect"},
          {"arrow.trianglehead.merge", colors::blue(), "settings.shortcuts.mode_rule", "shortcut.modeRule"},
          {"globe", colors::orange(), "settings.shortcuts.mode_global", "shortcut.modeGlobal"}}},
        {QStringLiteral("settings.shortcuts.other"),
         {{"menubar.rectangle", colors::purple(), "settings.shortcuts.open_menu", "shortcut.openMenu"},
          {"gauge", colors::blue(), "settings.shortcuts.open_dashboard", "shortcut.openDashboard"},
          {"macwindow", colors::cyan(), "settings.shortcuts.open_web_dashboard", "shortcut.openWebDashboard"},
          {"terminal", colors::indigo(), "settings.shortcuts.copy_proxy_command",
           "shortcut.copyProxyCommand"}}},
    };
}

namespace {

// Qt's recorder puts its own English "Press shortcut" back each time a recording starts or ends;
// it asks Qt's translators for it, so one answers with the app's text in the app's language.
class RecorderTextTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        (void)disambiguation;
        (void)n;
        if (qstrcmp(context, "QKeySequenceEdit") == 0 && qstrcmp(sourceText, "Press shortcut") == 0)
            return i18n::localized(QStringLiteral("settings.shortcuts.press_shortcut"));
        return {};
    }
};

void translateRecorderTexts() {
    static RecorderTextTranslator* translator = nullptr;
    if (translator || !QCoreApplication::instance())
        return;
    translator = new RecorderTextTranslator(QCoreApplication::instance());
    QCoreApplication::installTranslator(translator);
}

} // namespace

bool isGlobalCombination(QKeyCombination combination) {
    if (combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    const Qt::Key key = combination.key();
    return key >= Qt::Key_F1 && key <= Qt::Key_F35;
}

QString shortcutTitleKey(const QString& name) {
    for (const ShortcutSection& section : shortcutSections()) {
        for (const ShortcutRow& row : section.rows) {
            if (row.name == name)
                return row.title;
        }
    }
    return {};
}

namespace {

// The name the page shows for a shortcut, in `language` (the log's English, or the window's).
QString shownShortcutName(const QString& name, const QString& language) {
    const QString title = shortcutTitleKey(name);
    return title.isEmpty() ? name : i18n::localizedIn(language, title);
}

const QString kLogLanguage = QStringLiteral("en");

// Properties of a row's note: the combination it speaks of and the name said to hold it.
constexpr const char* kNoteCombination = "inUseCombination";
constexpr const char* kNoteHolder = "inUseHolder";

} // namespace

ShortcutRecorder::ShortcutRecorder(platform::GlobalShortcutRegistry* registry, QString name, QWidget* parent)
    : QKeySequenceEdit(parent)
    , registry_(registry)
    , name_(std::move(name)) {
    setObjectName(name_);
    setFixedWidth(150);
    setClearButtonEnabled(true);
    // The editor set its placeholder before the translation was there.
    translateRecorderTexts();
    if (auto* edit = findChild<QLineEdit*>())
        edit->setPlaceholderText(i18n::localized(QStringLiteral("settings.shortcuts.press_shortcut")));
    if (registry_)
        setKeySequence(registry_->combination(name_));
    // Recording ends after the first combination; the clear button empties it.
    connect(this, &QKeySequenceEdit::editingFinished, this, &ShortcutRecorder::store);
    connect(this, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& sequence) {
        if (sequence.isEmpty() && !recording_ && registry_) {
            registry_->setCombination(name_, sequence);
            Q_EMIT combinationChanged();
        }
    });
}

ShortcutRecorder::~ShortcutRecorder() {
    // A window closed with the focus here sends no focus-out.
    setGrabsSuspended(false);
}

void ShortcutRecorder::setGrabsSuspended(bool suspended) {
    if (!registry_ || suspendingGrabs_ == suspended)
        return;
    suspendingGrabs_ = suspended;
    if (suspended)
        registry_->suspendGrabs();
    else
        registry_->resumeGrabs();
}

bool ShortcutRecorder::event(QEvent* event) {
    // The editor takes every key as an override; Ctrl+W must reach the window's close shortcut.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W)) {
        event->ignore();
        return false;
    }
    return QKeySequenceEdit::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    // Ctrl+W belongs to the window (it closes it); it never starts a recording here.
    if (event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W)) {
        event->ignore();
        return;
    }
    recording_ = true;
    QKeySequenceEdit::keyPressEvent(event);
    recording_ = false;
}

void ShortcutRecorder::focusInEvent(QFocusEvent* event) {
    setGrabsSuspended(true);
    QKeySequenceEdit::focusInEvent(event);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    // Leaving the editor (the window closing on Ctrl+W among others) ends a recording with what it
    // has, which may be nothing: that is no request to remove the stored combination.
    recording_ = true;
    QKeySequenceEdit::focusOutEvent(event);
    recording_ = false;
    if (keySequence().isEmpty() && registry_ && !registry_->combination(name_).isEmpty()) {
        const QSignalBlocker quiet(this);
        setKeySequence(registry_->combination(name_));
    }
    // Also when the window is left: the keys act again everywhere.
    setGrabsSuspended(false);
}

void ShortcutRecorder::store() {
    QKeySequence sequence = keySequence();
    if (sequence.isEmpty()) {
        // Recording gave no key: the stored combination stays, and shows again.
        const QSignalBlocker quiet(this);
        setKeySequence(registry_ ? registry_->combination(name_) : QKeySequence());
        return;
    }
    // A global shortcut is one combination, not a chord of several.
    if (sequence.count() > 1) {
        sequence = QKeySequence(sequence[0]);
        const QSignalBlocker quiet(this);
        setKeySequence(sequence);
    }
    if (!registry_)
        return;
    if (!isGlobalCombination(sequence[0])) {
        {
            const QSignalBlocker quiet(this);
            setKeySequence(registry_->combination(name_));
        }
        logInfo(
            QStringLiteral("Settings"),
            QStringLiteral("Shortcut of %1 not recorded: %2 has no Ctrl, Alt or Super")
                .arg(shownShortcutName(name_, kLogLanguage), sequence.toString(QKeySequence::PortableText)));
        Q_EMIT combinationNeedsModifier(sequence);
        return;
    }
    if (const QString holder = registry_->holderOf(sequence, name_); !holder.isEmpty()) {
        {
            const QSignalBlocker quiet(this);
            setKeySequence(registry_->combination(name_));
        }
        logInfo(QStringLiteral("Settings"), QStringLiteral("Shortcut of %1 not recorded: %2 belongs to %3")
                                                .arg(shownShortcutName(name_, kLogLanguage),
                                                     sequence.toString(QKeySequence::PortableText),
                                                     shownShortcutName(holder, kLogLanguage)));
        Q_EMIT combinationInUse(sequence, holder);
        return;
    }
    if (registry_->combination(name_) != sequence)
        registry_->setCombination(name_, sequence);
    Q_EMIT combinationChanged();
}

namespace {

void sayInUse(QLabel* note, const QKeySequence& combination, const QString& holderName) {
    note->setProperty(kNoteCombination, combination);
    note->setProperty(kNoteHolder, holderName);
    note->setText(i18n::localized(QStringLiteral("settings.shortcuts.in_use"))
                      .arg(combination.toString(QKeySequence::NativeText),
                           shownShortcutName(holderName, i18n::currentLanguage())));
    note->show();
}

// A note that speaks of no holder: nothing another row does can settle it.
void sayNeedsModifier(QLabel* note, const QKeySequence& combination) {
    note->setProperty(kNoteCombination, QVariant());
    note->setProperty(kNoteHolder, QVariant());
    note->setText(i18n::localized(QStringLiteral("settings.shortcuts.needs_modifier"))
                      .arg(combination.toString(QKeySequence::NativeText)));
    note->show();
}

QLabel* noteIn(QWidget* rows, const QString& name) {
    return rows->findChild<QLabel*>(name + QStringLiteral(".note"));
}

// The recorder and, before it, the note that says which action holds a combination it was given.
// The note keeps the combination and its holder, to be checked again when another row changes.
QWidget* recorderWithNote(platform::GlobalShortcutRegistry* registry, const QString& name) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* note = textLabel(QString(), 12);
    note->setObjectName(name + QStringLiteral(".note"));
    setTextColor(note, colors::orange());
    note->hide();
    auto* recorder = new ShortcutRecorder(registry, name);
    QObject::connect(recorder, &ShortcutRecorder::combinationInUse, note,
                     [note](const QKeySequence& combination, const QString& holderName) {
                         sayInUse(note, combination, holderName);
                     });
    QObject::connect(recorder, &ShortcutRecorder::combinationNeedsModifier, note,
                     [note](const QKeySequence& combination) { sayNeedsModifier(note, combination); });
    QObject::connect(recorder, &ShortcutRecorder::combinationChanged, note, &QLabel::hide);
    layout->addWidget(note, 0, Qt::AlignVCenter);
    layout->addWidget(recorder, 0, Qt::AlignVCenter);
    return holder;
}

} // namespace

GlobalShortcutsDetailView::GlobalShortcutsDetailView(platform::GlobalShortcutRegistry* registry,
                                                     QWidget* parent)
    : SettingsPage(i18n::localized(QStringLiteral("settings.category.shortcuts")), parent) {
    setObjectName(QStringLiteral("shortcutsPage"));
    if (registry && registry->availability() == platform::ShortcutAvailability::unavailable) {
        // Recording still works; the keys only act on a desktop that lets the app grab them.
        QLabel* note = textLabel(i18n::localized(QStringLiteral("settings.shortcuts.unavailable"))
                                     .arg(registry->unavailableReason()),
                                 12);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("shortcutsUnavailable"));
        setTextColor(note, colors::orange());
        column()->addWidget(note);
    }
    for (const ShortcutSection& section : shortcutSections()) {
        SettingsSection* box = addSection(i18n::localized(section.header));
        for (const ShortcutRow& row : section.rows)
            box->addRow(settingsRow(new SettingsIconContainer(row.icon, row.iconColor),
                                    rowTitle(i18n::localized(row.title)),
                                    recorderWithNote(registry, row.name)));
    }
    // A note speaks of a combination another row held then: once that row changes, it may be
    // free, or held by yet another one. The rows' own page is the context, not the view: a
    // recorder losing focus while the view is torn down must not reach into the view.
    QWidget* rows = widget();
    for (ShortcutRecorder* changed : rows->findChildren<ShortcutRecorder*>()) {
        connect(changed, &ShortcutRecorder::combinationChanged, rows, [rows, registry] {
            for (ShortcutRecorder* row : rows->findChildren<ShortcutRecorder*>()) {
                QLabel* rowNote = noteIn(rows, row->name());
                if (!registry || !rowNote || rowNote->isHidden() || !rowNote->property(kNoteHolder).isValid())
                    continue;
                const auto combination = rowNote->property(kNoteCombination).value<QKeySequence>();
                const QString holder = registry->holderOf(combination, row->name());
                if (holder.isEmpty())
                    rowNote->hide();
                else if (holder != rowNote->property(kNoteHolder).toString())
                    sayInUse(rowNote, combination, holder);
            }
        });
    }
    finish();
}

ShortcutRecorder* GlobalShortcutsDetailView::recorder(const QString& name) const {
    return widget()->findChild<ShortcutRecorder*>(name);
}

QLabel* GlobalShortcutsDetailView::note(const QString& name) const {
    return noteIn(widget(), name);
}

} // namespace tarnwick::settings

#include "moc_GlobalShortcutsDetailView.cpp"
