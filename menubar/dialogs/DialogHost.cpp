// Moc's code for the dialog host interface, declared in its header alone: compiled here, in this file's
// batch, rather than in a separate moc step of every program that lists the header.
#include "menubar/dialogs/DialogHost.h"

#include "moc_DialogHost.cpp"
