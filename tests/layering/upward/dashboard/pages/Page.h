#pragma once
// A page, one layer above the shell.
