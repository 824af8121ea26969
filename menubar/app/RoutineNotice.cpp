#include "menubar/app/RoutineNotice.h"

#include "common/i18n/Localization.h"
#include "menubar/dialogs/DialogHost.h"

#include <QMessageBox>

namespace tarnwick::app {

RoutineNotice::~RoutineNotice() {
    delete box_.data();
}

namespace {

const QString kConfigSwitched = QStringLiteral("config.switched");
// Both at once: news after it replaces it again.
const QString kAddedAndSwitched = QStringLiteral("subscription.added+config.switched");

} // namespace

void RoutineNotice::show(const QString& givenTitle, const QString& givenBody,
                         const QString& givenIdentifier) {
    QString title = givenTitle;
    QString body = givenBody;
    QString identifier = givenIdentifier;
    // A subscription just added is switched to: the box that says it was added says where the
    // switch ended too, the addition first, under its title.
    if (box_ && box_->isVisible()) {
        if (shownIdentifier_ == kSubscriptionAdded && identifier == kConfigSwitched) {
            title = shownTitle_;
            body = shownBody_ + QStringLiteral("\n\n") + givenBody;
            identifier = kAddedAndSwitched;
        } else if (shownIdentifier_ == kConfigSwitched && identifier == kSubscriptionAdded) {
            body = givenBody + QStringLiteral("\n\n") + shownBody_;
            identifier = kAddedAndSwitched;
        }
    }
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Information, title, title);
        // The app's own text: Qt's standard buttons stay English, as Qt's catalogues are not loaded.
        box_->setDefaultButton(
            box_->addButton(i18n::localized(QStringLiteral("common.ok")), QMessageBox::AcceptRole));
        box_->setObjectName(QStringLiteral("routineNotice"));
        box_->setWindowModality(Qt::NonModal);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        // Shown beside what the user does, never taking the keyboard from it.
        box_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    box_->setWindowTitle(title);
    box_->setText(title);
    box_->setInformativeText(body);
    dialogs::fitWindowTitle(box_);
    shownIdentifier_ = identifier;
    shownTitle_ = title;
    shownBody_ = body;
    box_->show();
    // Newer news in a box another window covers would go unseen: it comes to the front, still
    // without the keyboard, and the caller raises an open alert above it.
    box_->raise();
}

void RoutineNotice::withdraw(const QString& identifier) {
    if (box_ && !identifier.isEmpty() && shownIdentifier_ == identifier)
        box_->close();
}

} // namespace tarnwick::app

#include "moc_RoutineNotice.cpp"
