#pragma once
// Lines of the helper's users file and whether the helper serves the uid each one seems to name.
// The helper's reader and the install script's duplicate check are tested with this one table.

#include <sys/types.h>

namespace tarnwick::helper::test {

struct UsersFileLine {
    const char* text;
    long names;    // the uid a reader would take the line to name; -1: none
    bool accepted; // the helper serves that uid
};

inline constexpr UsersFileLine kUsersFileLines[] = {
    {"1000", 1000, true},       {" 1002", 1002, true},
    {"1004\r", 1004, true},     {"\t1005 \t", 1005, true},
    {"0012", 12, true},         {"1007 # alice", 1007, false},
    {"# 1008", 1008, false},    {"+1009", 1009, false},
    {"1010,1011", 1010, false}, {"4294967295", 4294967295L, false},
    {"99999999999", -1, false}, {"abc", -1, false},
    {"-5", -1, false},          {"", -1, false},
};

} // namespace tarnwick::helper::test
