// Moc's code for the fake core, declared in its header alone: compiled here, in this file's batch,
// rather than in a separate moc step of every program that lists the header.
#include "tests/dashboard/shell/state/FakeCoreClient.h"

#include "moc_FakeCoreClient.cpp"
