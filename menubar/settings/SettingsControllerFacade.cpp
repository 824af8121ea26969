#include "menubar/settings/SettingsControllerFacade.h"

// The facade's signals live in the code moc writes for it.
#include "moc_SettingsControllerFacade.cpp"
