#include "platform/network/NetworkPathSource.h"
