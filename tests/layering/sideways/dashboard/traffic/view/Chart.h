#pragma once
// A page beside the overview, in the same layer.
