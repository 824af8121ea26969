// Moc's code for the table model base, declared in its header alone: compiled here, in this file's batch,
// rather than in a separate moc step of every program that lists the header.
#include "dashboard/shell/tables/RowChangeModel.h"

#include "moc_RowChangeModel.cpp"
