// Entry of the tray application `Tarnwick`.
#include "menubar/services/Logger.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("Tarnwick");
    QApplication::setApplicationVersion(TARNWICK_VERSION);
    tarnwick::logInfo("App", "The tray menu is not built yet; exiting");
    return 0;
}
