// Moc's code for the fake icon view, declared in its header alone: compiled here, in this file's batch,
// rather than in a separate moc step of every program that lists the header.
#include "tests/menubar/desktop/FakeGroupIconView.h"

#include "moc_FakeGroupIconView.cpp"
