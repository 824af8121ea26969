// The route map's country outline file: the gzip wrapper, the strict GeoJSON decoding, and the
// shapes and labels built from whatever decodes. The first byte picks the road: 0 feeds the rest
// to the JSON decoder directly (the bytes a valid gzip member would carry), anything else to the
// whole file reader.
#include "dashboard/routemap/GzipData.h"
#include "dashboard/routemap/WorldCountries.h"
#include "fuzz/support/FuzzSupport.h"

#include <vector>

using namespace tarnwick;
using namespace tarnwick::routemap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Exactly sized, so a read past the end is seen.
    std::vector<char> rest(reinterpret_cast<const char*>(data) + 1,
                           reinterpret_cast<const char*>(data) + size);
    const QByteArrayView view(rest.data(), qsizetype(rest.size()));
    std::optional<GeoJSONFeatureCollection> document;
    if (data[0] == 0) {
        document = decodeWorldCountries(view.toByteArray());
    } else {
        const std::optional<QByteArray> inflated = gunzipData(view, 1 << 20);
        fuzz::require(!inflated || inflated->size() <= (1 << 20), "inflated size within the cap");
        document = readWorldCountries(view);
    }
    if (!document)
        return 0;
    const QList<GeoFeature> shapes = buildGeoFeatures(*document, 800, 600, 2, 13, -7);
    fuzz::require(shapes.size() <= document->features.size(), "at most one shape per feature");
    const QList<CountryLabel> labels = buildCountryLabels(*document, 5, data[0] & 1);
    fuzz::require(labels.size() <= document->features.size(), "at most one label per feature");
    for (qsizetype i = 1; i < labels.size(); ++i)
        fuzz::require(labels[i - 1].labelRank <= labels[i].labelRank, "labels sorted by rank");
    buildOutlinePath(document->features, 800, 600, 1, 0, 0);
    return 0;
}
