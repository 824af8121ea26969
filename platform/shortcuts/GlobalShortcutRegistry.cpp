/*
 * Keeps the defined shortcut names, reads their combinations from the store and hands the whole
 * set to a backend; when the backend reports a release, the action of that name runs. Defining a
 * name or changing a combination only starts a zero-length timer, so changes made in one pass of
 * the event loop reach the backend as one list. Combinations are not cached here: each query and
 * each bind loads them from the store.
 */
#include "platform/shortcuts/GlobalShortcutRegistry.h"

#include "platform/shortcuts/ShortcutBackendFactory.h"

#include <QCoreApplication>

namespace tarnwick::platform {

GlobalShortcutRegistry::GlobalShortcutRegistry(std::unique_ptr<ShortcutBackend> backend,
                                               std::shared_ptr<ShortcutCombinationStore> store,
                                               QObject* parent)
    : QObject(parent)
    , backend_(std::move(backend))
    , store_(std::move(store)) {
    bindTimer_.setSingleShot(true);
    bindTimer_.setInterval(0);
    connect(&bindTimer_, &QTimer::timeout, this, &GlobalShortcutRegistry::bindNow);
    connect(backend_.get(), &ShortcutBackend::released, this, &GlobalShortcutRegistry::onReleased);
    connect(backend_.get(), &ShortcutBackend::availabilityChanged, this,
            &GlobalShortcutRegistry::availabilityChanged);
    connect(backend_.get(), &ShortcutBackend::bindingFailed, this,
            [this](const QString& name, const QString& reason) { Q_EMIT problem(name + ": " + reason); });
}

GlobalShortcutRegistry::~GlobalShortcutRegistry() {
    // The backend's signals must not reach a half-destroyed registry.
    disconnect(backend_.get(), nullptr, this, nullptr);
}

GlobalShortcutRegistry& GlobalShortcutRegistry::shared() {
    // The application object should exist before the first call, since it becomes the parent and
    // deletes the registry at its own end.
    static GlobalShortcutRegistry* registry =
        new GlobalShortcutRegistry(createShortcutBackend(ShortcutEnvironment::fromProcess()),
                                   std::make_shared<SettingsShortcutStore>(), QCoreApplication::instance());
    return *registry;
}

void GlobalShortcutRegistry::defineShortcut(const QString& name) {
    if (name.isEmpty() || names_.contains(name))
        return;
    names_.append(name);
    scheduleBind();
}

void GlobalShortcutRegistry::onKeyUp(const QString& name, std::function<void()> action) {
    defineShortcut(name);
    actions_.insert(name, std::move(action));
}

QKeySequence GlobalShortcutRegistry::combination(const QString& name) const {
    return store_->load(name);
}

void GlobalShortcutRegistry::setCombination(const QString& name, const QKeySequence& combination) {
    // An undefined name is ignored, so nothing is saved or bound for it.
    if (!names_.contains(name))
        return;
    store_->save(name, combination);
    scheduleBind();
}

QString GlobalShortcutRegistry::holderOf(const QKeySequence& combination, const QString& except) const {
    // Names without a recorded combination load as empty, so an empty argument would match the
    // first of them.
    if (combination.isEmpty())
        return {};
    for (const QString& name : names_) {
        if (name != except && store_->load(name) == combination)
            return name;
    }
    return {};
}

void GlobalShortcutRegistry::suspendGrabs() {
    // Only the first of nested suspensions reaches the backend: two suspends and one resume leave
    // the count at 1 and the grabs off.
    if (suspensions_++ == 0)
        backend_->setGrabsSuspended(true);
}

void GlobalShortcutRegistry::resumeGrabs() {
    // An unmatched resume is dropped; a count of -1 would keep the next suspendGrabs() from
    // reaching the backend.
    if (suspensions_ == 0)
        return;
    if (--suspensions_ == 0)
        backend_->setGrabsSuspended(false);
}

void GlobalShortcutRegistry::scheduleBind() {
    // Starting a running timer restarts it, so repeated calls still end in one bindNow().
    bindTimer_.start();
}

void GlobalShortcutRegistry::bindNow() {
    QList<ShortcutBinding> bindings;
    bindings.reserve(names_.size());
    for (const QString& name : names_)
        bindings.append({name, store_->load(name)});
    backend_->setBindings(bindings);
}

void GlobalShortcutRegistry::onReleased(const QString& name) {
    // A key pressed while recording, or one the desktop still delivers, is the recorder's.
    if (grabsSuspended())
        return;
    const auto it = actions_.constFind(name);
    if (it == actions_.constEnd() || !it.value())
        return;
    // A copy: the action may replace itself.
    const std::function<void()> action = it.value();
    action();
}

} // namespace tarnwick::platform

#include "moc_GlobalShortcutRegistry.cpp"
