// Entry of the privileged helper `com.tarnwick.helper`.
#include <cstdio>

int main() {
    std::fputs("com.tarnwick.helper " TARNWICK_VERSION ": the helper service is not built yet.\n", stdout);
    return 0;
}
