#include "platform/notifications/NotificationCenter.h"
