#include "platform/notifications/NotificationCenter.h"

#include "moc_NotificationCenter.cpp"
