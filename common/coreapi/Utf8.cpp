#include "common/coreapi/Utf8.h"

#include <simdjson.h>

namespace tarnwick::api {

bool isValidUtf8(QByteArrayView bytes) {
    // Every large reply is checked whole before it is decoded: the vectorised check reads
    // megabytes in a fraction of the time a byte loop takes.
    return simdjson::validate_utf8(bytes.data(), size_t(bytes.size()));
}

} // namespace tarnwick::api
