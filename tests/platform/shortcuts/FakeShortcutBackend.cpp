// Moc's code for the fake shortcut backend, declared in its header alone: compiled here, in this file's
// batch, rather than in a separate moc step of every program that lists the header.
#include "tests/platform/shortcuts/FakeShortcutBackend.h"

#include "moc_FakeShortcutBackend.cpp"
