#pragma once
// Runs up a layer: the check must refuse it.
#include "dashboard/pages/Page.h"
