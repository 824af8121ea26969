#include "platform/sleep/SleepWakeSource.h"

#include "moc_SleepWakeSource.cpp"
