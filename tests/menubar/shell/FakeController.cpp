// Moc's code for the fake controller, declared in its header alone: compiled here, in this file's batch,
// rather than in a separate moc step of every program that lists the header.
#include "tests/menubar/shell/FakeController.h"

#include "moc_FakeController.cpp"
