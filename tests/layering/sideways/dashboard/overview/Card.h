#pragma once
// One page including another: the check must refuse it.
#include "dashboard/traffic/view/Chart.h"
