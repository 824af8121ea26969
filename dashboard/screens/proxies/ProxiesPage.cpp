/*
 * Turns the model's lists into expandable cards and passes what the user does on a card back to
 * the model. Changes of category, search, preferences, proxy mode and model data lead to render(),
 * which chooses between lists and error state, updates the cards and lays them out again only when
 * their placement changed. Cards are reused between renders by group id or provider name, and
 * those of the other category are deleted. Expansion is kept in sets on the page, apart from the
 * cards, so it outlasts them. Loads run detached and report back through the model's loadFinished
 * signal to settleLoad().
 */
#include "dashboard/screens/proxies/ProxiesPage.h"

#include "common/async/DetachedTask.h"
#include "dashboard/screens/proxies/LocalProxiesCard.h"
#include "dashboard/screens/proxies/PageParts.h"
#include "dashboard/screens/proxies/ProxyProviderCard.h"
#include "dashboard/shell/ProxyIconCache.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/state/TrayMirror.h"

#include "common/i18n/Localization.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::dashboard::proxies {

namespace {

// Ignores case, so "auto" finds "Auto Select".
bool containsText(const QString& name, const QString& search) {
    return name.contains(search, Qt::CaseInsensitive);
}

// Deals the items out in turn: five items over two columns give 0, 2, 4 and 1, 3. A count below
// one is raised to one, which keeps the modulus from being zero, so the result has at least one
// column even without items.
template <typename T> QList<QList<T>> distribute(const QList<T>& items, int count) {
    QList<QList<T>> columns(std::max(1, count));
    for (qsizetype i = 0; i < items.size(); ++i)
        columns[i % columns.size()].append(items.at(i));
    return columns;
}

// takeAt(0) returns null once the layout is empty, which ends the loop. Stretches are items as
// well and go with the rest.
void takeAll(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
}

// The preference is captured by pointer and read at each call, so a changed setting applies to the
// next switch without rebuilding the model. Without an icon cache, groupIcons stays unset.
ProxiesModel::Services modelServices(const ProxiesPageServices& page) {
    ProxiesModel::Services services;
    services.client = page.client;
    ProxiesPreferences* preferences = &page.preferences;
    services.closeConnectionsOnSwitch = [preferences] { return preferences->closeConnectionsOnSwitch(); };
    if (ProxyIconCache* icons = page.iconCache)
        services.groupIcons = [icons](const QList<GroupIconSource>& sources) {
            icons->updateIconURLs(sources);
        };
    return services;
}

} // namespace

// The model is built from the member services_, not from the parameter, which has been moved from
// by then. This relies on services_ being declared before model_ in the class, as members are
// initialised in that order. The same holds for content_ and the layout made on it.
ProxiesPage::ProxiesPage(ProxiesPageServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
    , model_(modelServices(services_))
    , stack_(new QStackedWidget(this))
    , load_(QStringLiteral("proxies.error.title"), [this] { startLoad(); })
    , scroll_(new QScrollArea(this))
    , content_(new QWidget)
    , contentLayout_(new QVBoxLayout(content_))
    , columnsLayout_(new QHBoxLayout) {
    setObjectName(QStringLiteral("proxiesPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    {
        // The strip sits above the stack rather than in it, so it can show together with the
        // lists. It must be built before the render() at the end of the constructor, which sets
        // its visibility.
        coreGoneRow_ = new QWidget(this);
        auto* row = new QVBoxLayout(coreGoneRow_);
        row->setContentsMargins(kInset, kInset, kInset, 0);
        auto* strip = new QFrame(coreGoneRow_);
        strip->setObjectName(QStringLiteral("proxiesCoreGone"));
        coreGoneText_ = makeNoticeStrip(strip, QStringLiteral("proxiesCoreGoneText"));
        coreGoneText_->setText(i18n::localized(QStringLiteral("proxies.coreGone")));
        row->addWidget(strip);
        coreGoneRow_->hide();
        outer->addWidget(coreGoneRow_);
    }
    outer->addWidget(stack_);
    stack_->addWidget(scroll_);
    stack_->addWidget(load_.view());
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidget(content_);
    contentLayout_->setContentsMargins(kInset, kInset, kInset, kInset);
    contentLayout_->setSpacing(kSpacing);
    columnsLayout_->setSpacing(kSpacing);
    columnsLayout_->setAlignment(Qt::AlignTop);
    contentLayout_->addLayout(columnsLayout_);
    contentLayout_->addStretch(1);

    PageFilters& filters = services_.filters;
    connect(&filters, &PageFilters::proxiesCategoryChanged, this, [this] {
        // A failure of the other category's load says nothing about this one.
        load_.reset();
        // Comes before the load so that the new category shows at once what the model already
        // holds, while the answer is still on its way.
        render();
        startLoad();
    });
    connect(&filters, &PageFilters::proxiesExpandAllChanged, this,
            [this] { setAllExpanded(services_.filters.proxiesExpandAll); });
    // Search, proxy mode and preferences only change how lists already read are drawn, so these
    // connections render without a load.
    connect(&filters, &PageFilters::searchTextChanged, this, &ProxiesPage::render);
    connect(&services_.mirror, &TrayMirror::proxyModeChanged, this, &ProxiesPage::render);
    connect(&services_.preferences, &ProxiesPreferences::changed, this, &ProxiesPage::render);
    connect(&model_, &ProxiesModel::changed, this, &ProxiesPage::render);
    connect(&model_, &ProxiesModel::loadFinished, this, &ProxiesPage::settleLoad);
    connect(&model_, &ProxiesModel::actionFailed, this, &ProxiesPage::actionFailed);
    model_.followTraySelections(services_.mirror);
    render();
}

ProxiesPage::~ProxiesPage() = default;

// A group must pass each test to be listed, and the model's order is kept. Hidden groups appear
// only when the preference asks for them, even if the search matches their name.
QList<ProxyGroup> ProxiesPage::filteredGroups() const {
    const QString& search = services_.filters.searchText;
    QList<ProxyGroup> out;
    for (const ProxyGroup& group : model_.proxyGroups()) {
        if (!services_.preferences.showHiddenGroups() && group.hidden)
            continue;
        // The group named GLOBAL, in any mix of case, is listed in global mode only. In another
        // mode a search for "global" does not bring it back.
        if (services_.mirror.proxyMode() != ProxyMode::global &&
            group.name.toUpper() == QLatin1String("GLOBAL"))
            continue;
        if (!search.isEmpty() && !containsText(group.name, search))
            continue;
        out.append(group);
    }
    return out;
}

// Filters the providers alone. The local proxies are drawn straight from the model, so the search
// does not affect their card.
QList<ProxyProviderInfo> ProxiesPage::filteredProviders() const {
    const QString& search = services_.filters.searchText;
    if (search.isEmpty())
        return model_.proxyProviders();
    QList<ProxyProviderInfo> out;
    for (const ProxyProviderInfo& provider : model_.proxyProviders()) {
        if (containsText(provider.name, search))
            out.append(provider);
    }
    return out;
}

// Filtering comes before the split, so groups left out leave no gaps in the columns.
QList<QList<ProxyGroup>> ProxiesPage::groupColumns(int count) const {
    return distribute(filteredGroups(), count);
}

QList<QList<ProxyProviderInfo>> ProxiesPage::providerColumns(int count) const {
    return distribute(filteredProviders(), count);
}

// The category is read when the load starts; switching later does not redirect a load under way.
// Anything but subscriptions loads the groups.
QCoro::Task<void> ProxiesPage::loadCurrentCategory() {
    if (services_.filters.proxiesCategory == ProxiesCategory::subscriptions)
        return model_.loadProviders();
    return model_.loadGroups();
}

// An empty failure means success. The state is settled and drawn before the signal goes out, so
// listeners find the page up to date. A failed load leaves coreGone_ as it was.
void ProxiesPage::settleLoad(const std::optional<QString>& failure) {
    // On a failure the lists shown stay; with none, the error state shows.
    load_.settle(failure);
    if (!failure)
        coreGone_ = false; // it answered, whatever the dashboard found before
    render();
    Q_EMIT loadFinished();
}

void ProxiesPage::startLoad() {
    // Runs on by itself; it writes only while the page lives.
    async::runDetached(loadCurrentCategory(), QStringLiteral("Dashboard"), QStringLiteral("Proxies load"));
}

// Only shows made by the application load the lists. Spontaneous ones, such as restoring a
// minimised window, come from the window system and are passed over.
void ProxiesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        startLoad();
}

// remove() tells whether the id was there, so one call both tests and collapses. On the first tap
// it returns false and the id is inserted; on the second it returns true and the group stays
// collapsed.
void ProxiesPage::toggleGroup(const ProxyGroup& group) {
    if (!expandedGroupIds_.remove(group.id))
        expandedGroupIds_.insert(group.id);
    renderAnimated(kToggleAnimationMs);
}

void ProxiesPage::toggleProvider(const ProxyProviderInfo& provider) {
    if (!expandedProviderIds_.remove(provider.name))
        expandedProviderIds_.insert(provider.name);
    renderAnimated(kToggleAnimationMs);
}

void ProxiesPage::toggleLocalProxies() {
    isLocalProxiesExpanded_ = !isLocalProxiesExpanded_;
    renderAnimated(kToggleAnimationMs);
}

// Collapsing clears both categories, while expanding fills only the one shown. Expanding takes the
// model's full lists, so a card the search leaves out now is expanded when it returns. Each set is
// cleared before it is filled, which drops ids no longer in the list. The local proxies card keeps
// its own state.
void ProxiesPage::setAllExpanded(bool expanded) {
    if (!expanded) {
        expandedGroupIds_.clear();
        expandedProviderIds_.clear();
    } else if (services_.filters.proxiesCategory == ProxiesCategory::subscriptions) {
        expandedProviderIds_.clear();
        for (const ProxyProviderInfo& provider : model_.proxyProviders())
            expandedProviderIds_.insert(provider.name);
    } else {
        expandedGroupIds_.clear();
        for (const ProxyGroup& group : model_.proxyGroups())
            expandedGroupIds_.insert(group.id);
    }
    renderAnimated(kExpandAllAnimationMs);
}

// render() takes no duration, so it travels in a member for the length of this call. Resetting it
// to 0 keeps later renders, such as those from model signals, from reusing it.
void ProxiesPage::renderAnimated(int ms) {
    expansionDurationMs_ = ms;
    render();
    expansionDurationMs_ = 0;
}

// The two hashes have no defined order, so the position of a card in this list says nothing about
// its place on the page.
QList<ExpandableCard*> ProxiesPage::cards() const {
    QList<ExpandableCard*> all;
    for (ProxyGroupCard* card : groupCards_)
        all.append(card);
    for (ProxyProviderCard* card : providerCards_)
        all.append(card);
    if (localCard_)
        all.append(localCard_);
    return all;
}

bool ProxiesPage::isAnimating() const {
    const QList<ExpandableCard*> all = cards();
    return std::any_of(all.cbegin(), all.cend(), [](ExpandableCard* card) { return card->isAnimating(); });
}

void ProxiesPage::finishAnimations() {
    for (ExpandableCard* card : cards())
        card->finishExpansion();
}

// isVisibleTo() asks whether the card would show if content_ did, so the answer holds even while
// the page itself is hidden. value() returns null for an unknown id and, unlike operator[], adds
// no entry.
ProxyGroupCard* ProxiesPage::groupCard(const QString& id) const {
    ProxyGroupCard* card = groupCards_.value(id);
    return card && card->isVisibleTo(content_) ? card : nullptr;
}

ProxyProviderCard* ProxiesPage::providerCard(const QString& name) const {
    ProxyProviderCard* card = providerCards_.value(name);
    return card && card->isVisibleTo(content_) ? card : nullptr;
}

QList<QList<QWidget*>> ProxiesPage::shownColumns() const {
    return shown_;
}

void ProxiesPage::ensureColumns(int count) {
    while (columns_.size() > count) {
        QVBoxLayout* column = columns_.takeLast();
        takeAll(column);
        delete columnWidgets_.takeLast();
    }
    // New columns are added on the right, each in a holder widget with the same stretch factor, so
    // they share the width. columns_ and columnWidgets_ run in parallel: the same index means the
    // layout and its holder, so both must change together.
    while (columns_.size() < count) {
        auto* holder = new QWidget(content_);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kSpacing);
        columnsLayout_->addWidget(holder, 1, Qt::AlignTop);
        columns_.append(column);
        columnWidgets_.append(holder);
    }
}

// Looks at the unfiltered lists, so a search without matches is not taken for a missing list,
// which after a failed load would bring up the error state. For subscriptions, either providers or
// local proxies are enough.
bool ProxiesPage::hasListsToShow() const {
    if (services_.filters.proxiesCategory == ProxiesCategory::subscriptions)
        return !model_.proxyProviders().isEmpty() || !model_.localProxies().isEmpty();
    return !model_.proxyGroups().isEmpty();
}

// Acts only on a change, so repeated reports of the same state cost nothing. A hidden page starts
// no load when the core returns, as showEvent() loads once it is shown.
void ProxiesPage::setCoreRunning(bool running) {
    if (coreGone_ == !running)
        return;
    coreGone_ = !running;
    render();
    if (running && isVisible())
        startLoad();
}

// isHidden() reads the strip's own flag, whereas isVisible() would also be false whenever the page
// itself is not on screen.
std::optional<QString> ProxiesPage::shownCoreGone() const {
    if (coreGoneRow_->isHidden())
        return std::nullopt;
    return coreGoneText_->text();
}

ErrorStateView* ProxiesPage::shownErrorState() const {
    return load_.isShownIn(stack_) ? load_.view() : nullptr;
}

// Works in two stages: cards are created, updated or deleted first, then the layouts are refilled
// if the placement differs. A change of values alone, such as a busy mark, ends after the first
// stage.
void ProxiesPage::render() {
    if (!load_.showIn(stack_, hasListsToShow()))
        stack_->setCurrentWidget(scroll_);
    // Over lists only: without any, the error state says what failed.
    coreGoneRow_->setVisible(coreGone_ && hasListsToShow());
    const int columns = std::max(1, services_.preferences.columnMode());
    // May hold pointers to cards deleted further down, so it is only compared and must not be
    // dereferenced.
    const QList<QList<QWidget*>> before = shown_;
    // On the first render columns_ is empty while at least one column is wanted, so the layout
    // stage runs.
    const bool columnsChanged = columns != columns_.size();
    // Reset for this render; the two render functions below set it when they create a card for a
    // column.
    cardsMade_ = false;
    shown_ = QList<QList<QWidget*>>(columns);
    if (services_.filters.proxiesCategory == ProxiesCategory::subscriptions)
        renderSubscriptions(columns);
    else
        renderGroups(columns);
    // Laying the cards out again costs more than all of the above: only when they moved.
    // A card made now may sit where a removed one was: then the lists match by address only.
    if (!columnsChanged && !cardsMade_ && shown_ == before)
        return;
    ensureColumns(columns);
    for (QVBoxLayout* column : columns_)
        takeAll(column);
    // shown_ holds one list for each column, so the index fits both. The stretch goes in after the
    // cards and takes up the height left below them.
    for (int c = 0; c < columns; ++c) {
        for (QWidget* card : std::as_const(shown_[c]))
            columns_.at(c)->addWidget(card);
        columns_.at(c)->addStretch(1);
    }
}

// Deletes the subscription cards first, including the local one, whose pointer must become null
// because cards() and localCard() read it. Expansion sets are left alone, so those cards come back
// as they were.
void ProxiesPage::renderGroups(int columns) {
    for (ProxyProviderCard* card : std::as_const(providerCards_))
        delete card;
    providerCards_.clear();
    delete localCard_;
    localCard_ = nullptr;

    const ProxiesPreferences& preferences = services_.preferences;
    const QList<QList<ProxyGroup>> grouped = groupColumns(columns);
    QSet<QString> shownIds;
    // grouped has as many lists as shown_, since render() passes a count of at least one and
    // distribute() returns exactly that many.
    for (int c = 0; c < grouped.size(); ++c) {
        for (const ProxyGroup& group : grouped.at(c)) {
            shownIds.insert(group.id);
            // A reference into the hash: an unknown id gives a null slot, and assigning the new
            // card below stores it there.
            ProxyGroupCard*& card = groupCards_[group.id];
            if (!card) {
                cardsMade_ = true;
                card = new ProxyGroupCard(services_.images, services_.clock, metrics_, content_);
                const QString id = group.id;
                // The callbacks are set once, when the card is made, but the card is reused for
                // later data. They therefore read the group from the card when called, and the
                // guard turns null if the card has been deleted.
                QPointer<ProxyGroupCard> guard(card);
                card->setOnTap([this, guard] {
                    if (guard)
                        toggleGroup(guard->values().group);
                });
                card->setOnTestDelay([this, guard] {
                    if (guard) {
                        async::runDetached(testGroupDelay(guard->values().group), QStringLiteral("Dashboard"),
                                           QStringLiteral("Group delay test"));
                    }
                });
                card->setOnSelectNode([this, guard](const QString& node) {
                    if (guard) {
                        async::runDetached(selectNode(guard->values().group, node),
                                           QStringLiteral("Dashboard"), QStringLiteral("Node selection"));
                    }
                });
            }
            ProxyGroupCardValues values;
            values.group = group;
            values.isExpanded = expandedGroupIds_.contains(group.id);
            // The model holds a single id under test, so at most one group id matches.
            values.isTesting = model_.testingGroupId() == group.id;
            values.selectingNode = model_.selectingNode();
            values.columnMode = preferences.columnMode();
            values.showFinalNode = preferences.showFinalNode();
            values.showNodePreview = preferences.showNodePreview();
            values.nodePreviewStyle = preferences.nodePreviewStyle();
            // Set before the values, because those may change isExpanded and the change should run
            // over this duration.
            card->setExpansionDuration(expansionDurationMs_);
            card->setValues(std::move(values));
            card->show();
            shown_[c].append(card);
        }
    }
    // A group left out by the filters is unlisted here, but its id stays in expandedGroupIds_, so
    // its next card starts expanded again.
    deleteUnlisted(groupCards_, shownIds);
}

void ProxiesPage::renderSubscriptions(int columns) {
    for (ProxyGroupCard* card : std::as_const(groupCards_))
        delete card;
    groupCards_.clear();

    const ProxiesPreferences& preferences = services_.preferences;
    // Depends only on whether the profile has local proxies; with none the card is removed, and
    // deleting a null pointer does nothing.
    if (model_.localProxies().isEmpty()) {
        delete localCard_;
        localCard_ = nullptr;
    } else {
        if (!localCard_) {
            localCard_ = new LocalProxiesCard(services_.images, services_.clock, metrics_, content_);
            localCard_->setOnTap([this] { toggleLocalProxies(); });
            localCard_->setOnTestDelay([this] {
                async::runDetached(testLocalProxies(), QStringLiteral("Dashboard"),
                                   QStringLiteral("Local proxies delay test"));
            });
            // Index 0 puts the card above the columns at full width. It belongs to contentLayout_,
            // which render() never empties, so inserting it once is enough. For the same reason it
            // is not part of shown_ and need not set cardsMade_.
            contentLayout_->insertWidget(0, localCard_);
        }
        LocalProxiesCardValues values;
        values.proxies = model_.localProxies();
        values.isExpanded = isLocalProxiesExpanded_;
        values.isTesting = model_.isTestingLocalProxies();
        values.showNodePreview = preferences.showNodePreview();
        values.nodePreviewStyle = preferences.nodePreviewStyle();
        localCard_->setExpansionDuration(expansionDurationMs_);
        localCard_->setValues(std::move(values));
        localCard_->show();
    }

    // Read once, so every provider card in this pass is drawn against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QList<QList<ProxyProviderInfo>> grouped = providerColumns(columns);
    QSet<QString> shownNames;
    for (int c = 0; c < grouped.size(); ++c) {
        for (const ProxyProviderInfo& provider : grouped.at(c)) {
            shownNames.insert(provider.name);
            ProxyProviderCard*& card = providerCards_[provider.name];
            if (!card) {
                cardsMade_ = true;
                card = new ProxyProviderCard(services_.images, services_.clock, metrics_, content_);
                QPointer<ProxyProviderCard> guard(card);
                // As with the group cards, the provider is read from the card at the time of the
                // tap, so an update between renders is not missed.
                card->setOnTap([this, guard] {
                    if (guard)
                        toggleProvider(guard->values().provider);
                });
                card->setOnUpdate([this, guard] {
                    if (guard) {
                        async::runDetached(updateProvider(guard->values().provider),
                                           QStringLiteral("Dashboard"),
                                           QStringLiteral("Proxy provider update"));
                    }
                });
            }
            ProxyProviderCardValues values;
            values.provider = provider;
            values.isExpanded = expandedProviderIds_.contains(provider.name);
            // Updates are tracked as a set of names, so several providers can show as busy at
            // once, unlike the single group under test.
            values.isUpdating = model_.updatingProviders().contains(provider.name);
            values.showNodePreview = preferences.showNodePreview();
            values.nodePreviewStyle = preferences.nodePreviewStyle();
            card->setExpansionDuration(expansionDurationMs_);
            card->setValues(std::move(values), now);
            card->show();
            shown_[c].append(card);
        }
    }
    // Only names that passed the search were collected, so clearing the search creates the missing
    // cards again, with their expansion taken from expandedProviderIds_.
    deleteUnlisted(providerCards_, shownNames);
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxiesPage.cpp"
