// Moc's code for the statistics reader interface, declared in its header alone: compiled here, in this file's
// batch, rather than in a separate moc step of every program that lists the header.
#include "dashboard/traffic/TrafficStatsReader.h"

#include "moc_TrafficStatsReader.cpp"
