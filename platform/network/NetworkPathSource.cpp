#include "platform/network/NetworkPathSource.h"

#include "moc_NetworkPathSource.cpp"
