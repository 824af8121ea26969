#pragma once
// Opening a file with the desktop's default application, behind an interface tests record.

#include <QString>

namespace tarnwick::dashboard::configs {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Asks the desktop to open the file; what it answers is not waited for.
    virtual void openFile(const QString& path) = 0;
};

// QDesktopServices with the file's address.
class SystemDesktopOpener final : public DesktopOpener {
public:
    void openFile(const QString& path) override;
};

} // namespace tarnwick::dashboard::configs
