/*
 * Runs global shortcuts over a private xcb connection. Bindings are translated to keycodes and
 * modifier masks, grabbed on the root window, and the key events that come back go through the
 * tracker, which decides which releases to announce. Each change of bindings, suspension or
 * keyboard mapping drops the old grabs and builds new ones from the stored bindings. Once the
 * connection is lost, the stored reason blocks further grabbing and reading, and the backend stays
 * unavailable.
 */
#include "platform/shortcuts/X11ShortcutBackend.h"

#include "platform/shortcuts/KeyNames.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdlib>

namespace tarnwick::platform {

namespace {

// Caps Lock and Num Lock must not stop a shortcut: grab each combination with and without them.
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLockMask = XCB_MOD_MASK_2;
// X11 matches a grab's modifiers exactly, so one combination takes four grabs: plain, with Caps
// Lock, with Num Lock, and with both.
constexpr std::uint16_t kIgnoredVariants[] = {0, kLockMask, kNumLockMask, kLockMask | kNumLockMask};

} // namespace

std::unique_ptr<X11ShortcutBackend> X11ShortcutBackend::connectTo(const QByteArray& display, QString* error) {
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb can hand back a connection object that is already in an error state; it still has to be
    // disconnected to be freed.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        if (error)
            *error = "cannot connect to the X11 display " + QString::fromLocal8Bit(display);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number comes from the display name: for ":0.1" it is 1, so the iterator advances
    // once. Running out of screens leaves rem at 0, which is refused below.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0 || !it.data) {
        xcb_disconnect(connection);
        if (error)
            *error = QStringLiteral("the X11 display has no such screen");
        return nullptr;
    }
    // From here the backend owns the connection and closes it in its destructor; the failure paths
    // above close it themselves.
    return std::unique_ptr<X11ShortcutBackend>(new X11ShortcutBackend(connection, it.data->root));
}

X11ShortcutBackend::X11ShortcutBackend(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection)
    , root_(root) {
    loadKeyboardMapping();
    notifier_ =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &X11ShortcutBackend::readEvents);
    // Auto-repeat's release and press carry one time stamp and are sent together; a press that has
    // not arrived after this long was not one.
    repeatWindow_.setSingleShot(true);
    repeatWindow_.setInterval(std::chrono::milliseconds(40));
    connect(&repeatWindow_, &QTimer::timeout, this, [this] {
        for (const QString& name : tracker_.flush())
            Q_EMIT released(name);
    });
}

X11ShortcutBackend::~X11ShortcutBackend() {
    // The notifier watches the connection's descriptor, so it must go before the disconnect closes
    // that descriptor.
    notifier_.reset();
    if (connection_)
        xcb_disconnect(connection_);
}

// Derived from the loss reason alone, so the state and the reason text cannot disagree.
ShortcutAvailability X11ShortcutBackend::availability() const {
    return lostReason_.isEmpty() ? ShortcutAvailability::available : ShortcutAvailability::unavailable;
}

void X11ShortcutBackend::loadKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeycode_ = setup->min_keycode;
    // Both ends are included: keycodes 8 to 255 give 248, which still fits the request's 8-bit
    // count.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    // The old table is cleared before the reply is checked, so a failed request leaves zero
    // keysyms per keycode and keycodeFor then finds nothing.
    keysyms_.clear();
    keysymsPerKeycode_ = 0;
    if (!reply)
        return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    keysyms_.assign(syms, syms + length);
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    std::free(reply);
}

// The table holds one row of keysymsPerKeycode_ entries per keycode, starting at minKeycode_. With
// a minimum of 8 and 4 entries per row, a match at index 120 is row 30, level 0, and so keycode
// 38. The level is the outer loop, so a key that gives the symbol unshifted wins over one that
// needs Shift.
std::optional<std::uint8_t> X11ShortcutBackend::keycodeFor(std::uint32_t keysym) const {
    if (keysymsPerKeycode_ == 0)
        return std::nullopt;
    const std::size_t keys = keysyms_.size() / keysymsPerKeycode_;
    // The first two levels (plain and shifted) of the first group.
    for (int level = 0; level < std::min<int>(2, keysymsPerKeycode_); ++level) {
        for (std::size_t k = 0; k < keys; ++k) {
            if (keysyms_[k * keysymsPerKeycode_ + static_cast<std::size_t>(level)] == keysym)
                return static_cast<std::uint8_t>(minKeycode_ + k);
        }
    }
    return std::nullopt;
}

void X11ShortcutBackend::setBindings(const QList<ShortcutBinding>& bindings) {
    // Stored even while suspended or disconnected; regrab decides whether they are grabbed now.
    bindings_ = bindings;
    regrab();
}

void X11ShortcutBackend::setGrabsSuspended(bool suspended) {
    if (suspended_ == suspended)
        return;
    suspended_ = suspended;
    regrab();
}

void X11ShortcutBackend::regrab() {
    if (!lostReason_.isEmpty())
        return;
    ungrabAll();
    if (!suspended_)
        grabAll();
}

void X11ShortcutBackend::ungrabAll() {
    // Must repeat the same four masks that grabAll used, because each one is a separate grab on
    // the server.
    for (const X11Grab& grab : grabs_) {
        for (std::uint16_t extra : kIgnoredVariants)
            xcb_ungrab_key(connection_, grab.keycode, root_,
                           static_cast<std::uint16_t>(grab.modifiers | extra));
    }
    grabs_.clear();
    // A key held across the change is forgotten, so its later release is not reported under a name
    // that may no longer be bound.
    tracker_.reset();
    xcb_flush(connection_);
}

void X11ShortcutBackend::grabAll() {
    for (const ShortcutBinding& binding : bindings_) {
        if (binding.combination.isEmpty())
            continue;
        // Only the first chord is used; the empty check above makes this index valid.
        const QKeyCombination combination = binding.combination[0];
        const std::optional<std::uint32_t> keysym = x11Keysym(combination.key());
        const std::optional<std::uint8_t> keycode = keysym ? keycodeFor(*keysym) : std::nullopt;
        if (!keycode) {
            Q_EMIT bindingFailed(binding.name,
                                 "the key of " + binding.combination.toString() + " is not on this keyboard");
            continue;
        }
        const std::uint16_t modifiers = x11ModifierMask(combination.keyboardModifiers());
        bool taken = false;
        for (std::uint16_t extra : kIgnoredVariants) {
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(connection_, 1, root_, static_cast<std::uint16_t>(modifiers | extra),
                                     *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's answer to this one grab, which is what allows a refusal to be
            // tied to its binding. The error is heap memory the caller must free.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                // Only a refusal of the plain variant counts as taken; a refused lock variant
                // alone does not fail the binding.
                taken = taken || extra == 0;
                std::free(error);
            }
        }
        if (taken) {
            Q_EMIT bindingFailed(binding.name,
                                 binding.combination.toString() + " is taken by another program");
            continue;
        }
        grabs_.append({binding.name, *keycode, modifiers});
    }
    xcb_flush(connection_);
    // The round trips above may have queued events that the socket will not announce again.
    readEvents();
}

void X11ShortcutBackend::readEvents() {
    if (!lostReason_.isEmpty())
        return;
    std::vector<X11KeyEvent> events;
    bool mappingChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client through SendEvent; masking it off leaves
        // the plain event type.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            // Key releases share the press event's layout in xcb, so one cast serves both.
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            events.push_back({type == XCB_KEY_PRESS, key->detail, key->state, key->time});
        } else if (type == XCB_MAPPING_NOTIFY) {
            // Only noted here, because the keycodes in this batch still belong to the current
            // grabs; the table is reloaded after the batch has been fed.
            mappingChanged = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        connectionLost();
        return;
    }
    // Has to run before any regrab, which empties the grab list and resets the tracker.
    for (const QString& name : tracker_.feed(events, grabs_))
        Q_EMIT released(name);
    if (tracker_.hasPendingRelease())
        repeatWindow_.start();
    else
        repeatWindow_.stop();
    if (mappingChanged) {
        loadKeyboardMapping();
        regrab();
    }
}

void X11ShortcutBackend::connectionLost() {
    notifier_.reset();
    grabs_.clear();
    // Set before the signal, so a listener that asks for the availability or the reason already
    // sees the loss.
    lostReason_ = QStringLiteral("the connection to the X11 display was lost");
    Q_EMIT availabilityChanged();
}

} // namespace tarnwick::platform

#include "moc_X11ShortcutBackend.cpp"
