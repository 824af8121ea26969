#include "platform/sleep/SleepWakeSource.h"
