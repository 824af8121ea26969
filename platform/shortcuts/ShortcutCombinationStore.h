#pragma once
// Where the recorded key combinations are kept, by shortcut identifier.

#include <QHash>
#include <QKeySequence>
#include <QString>

#include <memory>

class QSettings;

namespace tarnwick::platform {

class ShortcutCombinationStore {
public:
    virtual ~ShortcutCombinationStore() = default;
    // Empty when nothing was recorded (or the stored text is not a combination).
    virtual QKeySequence load(const QString& name) const = 0;
    // An empty combination removes the entry.
    virtual void save(const QString& name, const QKeySequence& combination) = 0;
};

// The user defaults ("tarnwick"/"Tarnwick", the preferences format), one key per identifier, in
// portable text ("Ctrl+Alt+P").
class SettingsShortcutStore final : public ShortcutCombinationStore {
public:
    SettingsShortcutStore();
    // A settings file of its own, for tests.
    explicit SettingsShortcutStore(const QString& iniPath);
    ~SettingsShortcutStore() override;

    QKeySequence load(const QString& name) const override;
    void save(const QString& name, const QKeySequence& combination) override;

private:
    std::unique_ptr<QSettings> settings_;
};

// Kept in memory only.
class MemoryShortcutStore final : public ShortcutCombinationStore {
public:
    QKeySequence load(const QString& name) const override { return combinations_.value(name); }
    void save(const QString& name, const QKeySequence& combination) override {
        if (combination.isEmpty())
            combinations_.remove(name);
        else
            combinations_.insert(name, combination);
    }

private:
    QHash<QString, QKeySequence> combinations_;
};

} // namespace tarnwick::platform
