/*
 * Slides both speed lists by one sample, dropping before appending; an empty list grows to one.
 */
#include "common/coreapi/TrafficRecords.h"

namespace tarnwick::api {

void TrafficHistory::append(qint64 up, qint64 down) {
    if (!uploadPoints.isEmpty())
        uploadPoints.removeFirst();
    uploadPoints.append(up);
    if (!downloadPoints.isEmpty())
        downloadPoints.removeFirst();
    downloadPoints.append(down);
}

} // namespace tarnwick::api
