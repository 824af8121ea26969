// Moc's code for the controller interface, declared in its header alone: compiled here, in this file's batch,
// rather than in a separate moc step of every program that lists the header.
#include "menubar/shell/ControllerFacade.h"

#include "moc_ControllerFacade.cpp"
