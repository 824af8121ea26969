#include "helper/HelperError.h"

#include <cstring>

namespace tarnwick::helper {

std::string errnoText(int error) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    return strerror_r(error, buf, sizeof buf);
}

} // namespace tarnwick::helper
