/*
 * Draws the rule providers from one cached list, ruleProviders_, which a load replaces and
 * render() turns into rows. Loads, single updates and the refresh of all are static coroutines
 * holding the page by QPointer, so they can outlive it and test it again after waiting. An update
 * does not touch the cached list: a load follows it to read the new state. Search and category
 * changes go to render(), which picks the page of the stack and then matches rows to providers by
 * name.
 */
#include "dashboard/screens/proxies/ProvidersPage.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/ReplyFailure.h"
#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/PageParts.h"
#include "dashboard/screens/proxies/RuleProviderRow.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/PageFilters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::dashboard::proxies {

namespace {

// The equal stretches at top and bottom centre the content vertically. The widget is returned
// without a parent, so the caller must give it one; here stack_ adopts it. Both texts are set as
// plain text, so markup characters in a translation are shown as they are.
QWidget* placeholder(const QString& symbol, const QString& title, const QString& detail) {
    auto* box = new QWidget;
    box->setMinimumHeight(600);
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QPixmap::fromImage(
        symbols::symbolImage(symbol, secondaryColor(), QSizeF(56, 56), 48, symbols::effectiveRatio(0))));
    auto* heading = new QLabel(title, box);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(headlineFont());
    heading->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(detail, box);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(captionFont());
    // The label's palette can only be read in place, so a copy is changed and set back.
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, secondaryColor());
    caption->setPalette(captionPalette);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addSpacing(16);
    layout->addWidget(heading);
    layout->addSpacing(16);
    layout->addWidget(caption);
    layout->addStretch(1);
    return box;
}

} // namespace

// Keeps a reference to the filters, which must therefore outlive the page. The scroll area, its
// content and the placeholders start without a parent and get one when added below.
ProvidersPage::ProvidersPage(ApiClientSource client, PageFilters& filters, QWidget* parent)
    : QWidget(parent)
    , clientSource_(std::move(client))
    , filters_(filters)
    , stack_(new QStackedWidget(this))
    , geo_(placeholder(QStringLiteral("globe"), i18n::localized(QStringLiteral("Geo Providers")),
                       i18n::localized(QStringLiteral("Coming Soon"))))
    , empty_(placeholder(QStringLiteral("shippingbox"),
                         i18n::localized(QStringLiteral("providers.rule.empty.title")),
                         i18n::localized(QStringLiteral("providers.rule.empty.description"))))
    , load_(QStringLiteral("providers.error.title"), [this] { startLoad(); })
    , scroll_(new QScrollArea)
    , list_(new QWidget) {
    setObjectName(QStringLiteral("providersPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack_);
    stack_->addWidget(geo_);
    stack_->addWidget(empty_);
    stack_->addWidget(load_.view());
    stack_->addWidget(scroll_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidget(list_);
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(12, 12, 12, 12);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    listLayout->addLayout(columns);
    listLayout->addStretch(1);
    // The count of two must agree with render(), which places rows by i % 2 and sizes shown_ to
    // two. Equal stretch factors share the width between the columns.
    for (int i = 0; i < 2; ++i) {
        auto* column = new QVBoxLayout;
        column->setSpacing(12);
        columns->addLayout(column, 1);
        columns_.append(column);
    }

    // A search only narrows the list already read, so it needs no load.
    connect(&filters_, &PageFilters::searchTextChanged, this, &ProvidersPage::render);
    // Rendering first switches the view at once, without waiting for the core. The load starts
    // whichever category was chosen, geo included.
    connect(&filters_, &PageFilters::providersCategoryChanged, this, [this] {
        render();
        startLoad();
    });
    connect(&filters_, &PageFilters::refreshAllProvidersRequested, this, [this] {
        async::runDetached(refreshAllProviders(), QStringLiteral("Dashboard"),
                           QStringLiteral("Rule providers refresh"));
    });
    // Nothing has been read yet; the first load comes with showEvent(). The columns must exist by
    // now, as render() fills them.
    render();
}

ProvidersPage::~ProvidersPage() = default;

// Asks the source on each call instead of keeping a client, so a replaced client is picked up.
// Null means there is no source or the source has no client.
std::shared_ptr<api::ClashAPIClient> ProvidersPage::client() const {
    return clientSource_ ? clientSource_() : nullptr;
}

// Matches the name alone and ignores case, so "ads" finds "MyAds". The order of the list is kept,
// and render() derives the columns from it.
QList<RuleProviderInfo> ProvidersPage::filteredRuleProviders() const {
    const QString& search = filters_.searchText;
    if (search.isEmpty())
        return ruleProviders_;
    QList<RuleProviderInfo> out;
    for (const RuleProviderInfo& provider : ruleProviders_) {
        if (provider.name.contains(search, Qt::CaseInsensitive))
            out.append(provider);
    }
    return out;
}

// Spontaneous show events come from the window system, as when a minimised window is restored, and
// start no load.
void ProvidersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        startLoad();
}

void ProvidersPage::startLoad() {
    async::runDetached(loadRuleProviders(), QStringLiteral("Dashboard"),
                       QStringLiteral("Rule providers load"));
}

// The work sits in a static coroutine because its parameters are copied into the coroutine's
// frame, while a member coroutine would hold a bare this across the wait.
QCoro::Task<void> ProvidersPage::loadRuleProviders() {
    return loadTask(QPointer<ProvidersPage>(this), client());
}

QCoro::Task<void> ProvidersPage::updateProvider(RuleProviderInfo provider) {
    return updateTask(QPointer<ProvidersPage>(this), std::move(provider));
}

// The filters get their own QPointer, since the busy flag may have to be cleared after the page is
// gone.
QCoro::Task<void> ProvidersPage::refreshAllProviders() {
    return refreshAllTask(QPointer<ProvidersPage>(this), QPointer<PageFilters>(&filters_));
}

// The shared pointer in the parameters keeps the client alive until the request ends. Without a
// page or client it returns early, and loadFinished is not emitted.
QCoro::Task<void> ProvidersPage::loadTask(QPointer<ProvidersPage> self,
                                          std::shared_ptr<api::ClashAPIClient> client) {
    if (!self || !client)
        co_return;
    auto loading = awaitLoad(getRuleProviders(*client));
    LoadOutcome<QList<RuleProviderInfo>> providers = co_await std::move(loading);
    if (!self)
        co_return;
    // On a failure the rows shown stay; with none, the error state shows rather than a claim
    // that the profile has no providers.
    if (self->load_.settle(providers))
        self->ruleProviders_ = std::move(*providers.value);
    // Runs after a failure too, since settle() may have changed whether the error state is due.
    self->render();
    Q_EMIT self->loadFinished();
}

// Marks the provider busy, asks for the update, reloads the list if that succeeded, then removes
// the mark.
QCoro::Task<void> ProvidersPage::updateTask(QPointer<ProvidersPage> self, RuleProviderInfo provider) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    self->updatingProviders_.insert(provider.name);
    self->render();
    // Carries the outcome out of the try block, because C++ forbids co_await inside a catch
    // handler and the reload must follow success only.
    bool updated = true;
    try {
        auto updating = updateRuleProvider(*client, provider.name);
        co_await std::move(updating);
    } catch (const std::exception& error) {
        // The row's update time stays as it was.
        updated = false;
        if (self)
            Q_EMIT self->actionFailed(ActionFailure::of(kUpdateProviderAction, provider.name, error));
    }
    if (updated) {
        auto reloading = loadTask(self, client);
        co_await std::move(reloading);
    }
    if (!self)
        co_return;
    // Reached after success and failure alike. The render inside loadTask() still saw the name as
    // busy, so another is needed to draw the row idle.
    self->updatingProviders_.remove(provider.name);
    self->render();
}

// Updates one provider at a time and reloads after each success, so rows change as the work
// proceeds. With A, B and C where B fails, there are three updates and two loads.
QCoro::Task<void> ProvidersPage::refreshAllTask(QPointer<ProvidersPage> self, QPointer<PageFilters> filters) {
    if (!filters)
        co_return;
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    // Set only after the early returns, so a refresh that never starts leaves no busy flag behind.
    filters->setRefreshingProviders(true);
    // A copy, because each reload replaces ruleProviders_ while the loop still holds references
    // into its list.
    const QList<RuleProviderInfo> providers = self->ruleProviders_;
    for (const RuleProviderInfo& provider : providers) {
        // The client joins an update of the same provider already in flight (one path, one key).
        bool updated = true;
        try {
            auto updating = updateRuleProvider(*client, provider.name);
            co_await std::move(updating);
        } catch (const std::exception& error) {
            // As for one update, the row keeps its old time; the others still update.
            updated = false;
            if (self)
                Q_EMIT self->actionFailed(ActionFailure::of(kUpdateProviderAction, provider.name, error));
        }
        if (!updated)
            continue;
        // Asks again, as the page or its client may have gone during the wait. Without them the
        // remaining updates still run, only unseen.
        std::shared_ptr<api::ClashAPIClient> current = self ? self->client() : nullptr;
        if (!current)
            continue;
        auto reloading = loadTask(self, current);
        co_await std::move(reloading);
    }
    // Cleared after the current update, as the toolbar block reads it while redrawing.
    if (filters)
        QTimer::singleShot(0, filters.data(), [filters] {
            if (filters)
                filters->setRefreshingProviders(false);
        });
}

void ProvidersPage::setRuleProviders(QList<RuleProviderInfo> providers) {
    ruleProviders_ = std::move(providers);
    render();
}

// Read back from the stack rather than stored, so the answer cannot differ from what is shown.
ProvidersPage::Content ProvidersPage::content() const {
    if (stack_->currentWidget() == geo_)
        return Content::geoPlaceholder;
    if (load_.isShownIn(stack_))
        return Content::errorState;
    return stack_->currentWidget() == empty_ ? Content::emptyState : Content::list;
}

QList<QList<RuleProviderRow*>> ProvidersPage::rowColumns() const {
    return shown_;
}

void ProvidersPage::render() {
    const QList<RuleProviderInfo> filtered = filteredRuleProviders();
    // The geo placeholder comes before any load error. The error state is decided by the
    // unfiltered list, so a search without matches does not count as having nothing to show; it
    // leads to empty_ instead.
    if (filters_.providersCategory == ProvidersCategory::geo) {
        stack_->setCurrentWidget(geo_);
    } else if (!load_.showIn(stack_, !ruleProviders_.isEmpty())) {
        stack_->setCurrentWidget(filtered.isEmpty() ? empty_ : scroll_);
    }

    // Deleting a layout item does not delete its widget, so the rows stay children of list_ and
    // can be placed again. The closing stretch is removed here too.
    for (QVBoxLayout* column : columns_) {
        while (QLayoutItem* item = column->takeAt(0))
            delete item;
    }
    shown_ = QList<QList<RuleProviderRow*>>(2);
    QSet<QString> shownNames;
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < filtered.size(); ++i) {
        const RuleProviderInfo& provider = filtered.at(i);
        shownNames.insert(provider.name);
        // A reference to the hash slot: a new name yields null, and the assignment below stores
        // the row in rows_.
        RuleProviderRow*& row = rows_[provider.name];
        if (!row) {
            row = new RuleProviderRow(list_);
            const QString name = provider.name;
            // Keeps the name, not the record, since the row is reused while loads replace the
            // list. A click looks up the current record and does nothing if the name is gone.
            row->setOnUpdate([this, name] {
                for (const RuleProviderInfo& current : std::as_const(ruleProviders_)) {
                    if (current.name == name) {
                        async::runDetached(updateProvider(current), QStringLiteral("Dashboard"),
                                           QStringLiteral("Rule provider update"));
                        return;
                    }
                }
            });
        }
        row->setValues(provider, updatingProviders_.contains(provider.name), now);
        // Fills row by row: of five providers, 0, 2 and 4 go left, 1 and 3 right.
        const int column = static_cast<int>(i % 2);
        columns_.at(column)->addWidget(row);
        row->show();
        shown_[column].append(row);
    }
    // Added after the rows, so spare height collects below them when the other column is longer.
    for (QVBoxLayout* column : columns_)
        column->addStretch(1);
    // The names passed are the filtered ones, so a provider the search leaves out counts as
    // unlisted although it still exists.
    deleteUnlisted(rows_, shownNames);
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProvidersPage.cpp"
