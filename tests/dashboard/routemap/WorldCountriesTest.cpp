/*
 * Follows the world map's data from compressed bytes to what is drawn: inflating gzip, decoding
 * GeoJSON strictly, then building shapes, labels and an outline. The helpers at the top make small
 * gzip members and feature collections in memory, so each rule can be broken on its own. The load
 * test goes through the process-wide state, namely the resource directory variable, the cached
 * countries and the report sink, and has to set these up and put them back. The last test reads
 * the real resource when the build provides one.
 */
#include "dashboard/routemap/WorldCountries.h"
#include "common/log/ReportSink.h"
#include "dashboard/routemap/GzipData.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

using namespace tarnwick::routemap;

namespace {

// Negative window bits ask zlib for a bare DEFLATE stream without its own header and checksum,
// because gzipMember writes the gzip framing itself. The buffer has the size given by
// deflateBound, so one call with Z_FINISH is enough and the surplus is cut off afterwards.
QByteArray rawDeflate(const QByteArray& body) {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(body.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    s.avail_in = uInt(body.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.truncate(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// One gzip member: header with `flags` and `headerExtra` after the fixed ten bytes, the body,
// then a trailer (CRC-32 and length; `badCrc` spoils the checksum).
QByteArray gzipMember(const QByteArray& body, unsigned char flags = 0, const QByteArray& headerExtra = {},
                      bool badCrc = false) {
    QByteArray out("\x1f\x8b\x08", 3);
    out.append(char(flags));
    // Time stamp, extra flags and system byte stay zero; with the three bytes above and the flags
    // they complete the ten-byte header.
    out.append(QByteArray(6, '\0'));
    out.append(headerExtra);
    out.append(rawDeflate(body));
    // Both trailer values describe the body before compression.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    if (badCrc)
        crc ^= 0xFFFF;
    // Gzip stores numbers with the low byte first, so the length 5 of "hello" becomes 05 00 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(char((crc >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i)
        out.append(char((quint32(body.size()) >> (8 * i)) & 0xFF));
    return out;
}

// Exactly as many heap bytes as given, so AddressSanitizer sees a read past the end.
std::optional<QByteArray> gunzipExact(const QByteArray& bytes) {
    // A QByteArray keeps a zero byte behind its data, which would hide an overrun by one; the copy
    // in the vector has none.
    std::vector<char> exact(bytes.begin(), bytes.end());
    return gunzipData(QByteArrayView(exact.data(), qsizetype(exact.size())));
}

QJsonObject feature(const QJsonObject& properties, const QString& geometryType,
                    const QJsonArray& coordinates) {
    return QJsonObject{{"type", "Feature"},
                       {"properties", properties},
                       {"geometry", QJsonObject{{"type", geometryType}, {"coordinates", coordinates}}}};
}

// An array holding one array. Braces alone will not do: for a single element of the same class,
// clang copies the element where GCC wraps it.
QJsonArray wrapped(const QJsonArray& inner) {
    QJsonArray outer;
    outer.append(inner);
    return outer;
}

// One ring of four corners that does not repeat its first point, wrapped once because a polygon is
// a list of rings. For a MultiPolygon, several squares go side by side into an array.
QJsonArray square(double lon, double lat) {
    return wrapped(QJsonArray{QJsonArray{lon, lat}, QJsonArray{lon + 1, lat}, QJsonArray{lon + 1, lat + 1},
                              QJsonArray{lon, lat + 1}});
}

QByteArray collection(const QJsonArray& features) {
    return QJsonDocument(QJsonObject{{"type", "FeatureCollection"}, {"features", features}}).toJson();
}

// Every feature gets colour group 2 and the same label position, so a different result must come
// from the code under test and not from the input.
QJsonObject props(const char* iso, qint64 rank, const char* name = "Somewhere") {
    return QJsonObject{{"ISO_A2", iso},    {"NAME", name},      {"LABEL_X", 10.5},
                       {"LABEL_Y", 20.25}, {"LABELRANK", rank}, {"MAPCOLOR7", 2}};
}

// Each separate piece of a path begins with a move, so counting moves counts pieces.
int subpathCount(const QPainterPath& path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        count += path.elementAt(i).isMoveTo() ? 1 : 0;
    return count;
}

} // namespace

TEST(Gunzip, ShortOrForeignDataFails) {
    // The length is passed explicitly because the literal contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(gunzipExact(QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\0", 10)), std::nullopt);
    EXPECT_EQ(gunzipExact(QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\0\0", 11)), std::nullopt);
    QByteArray member = gzipMember("hello");
    EXPECT_EQ(gunzipExact(member), QByteArray("hello"));
    // Spoils the second of the two identifying bytes and leaves the rest of the member intact.
    member[1] = 'x';
    EXPECT_EQ(gunzipExact(member), std::nullopt);
    // No flags: fewer than 19 bytes leave no body.
    EXPECT_EQ(gunzipExact(gzipMember("").left(18)), std::nullopt);
}

TEST(Gunzip, HeaderFieldsAreWalkedWithinTheData) {
    // Name and comment, each ended by a zero, then a header checksum.
    const QByteArray named = gzipMember("body", 0x08 | 0x10 | 0x02, QByteArray("file\0note\0\xAA\xBB", 12));
    // The flags ask for all three fields, so the body starts at byte 10 + 5 + 5 + 2 = 22. The two
    // checksum bytes are made up, which shows that they are skipped and not compared.
    EXPECT_EQ(gunzipExact(named), QByteArray("body"));
    // An extra field of three bytes.
    EXPECT_EQ(gunzipExact(gzipMember("body", 0x04, QByteArray("\x03\0abc", 5))), QByteArray("body"));
    // A name without its zero runs to the end and fails without reading past it.
    QByteArray unterminated("\x1f\x8b\x08\x08\0\0\0\0\0\0", 10);
    // Brings the data to 50 bytes, well above the minimum length, so that the failure comes from
    // the search for the zero.
    unterminated.append(QByteArray(40, 'n'));
    EXPECT_EQ(gunzipExact(unterminated), std::nullopt);
    // An extra length pointing far past the end.
    EXPECT_EQ(gunzipExact(gzipMember("body", 0x04, QByteArray("\xFF\xFF", 2))), std::nullopt);
    // FEXTRA in an 11-byte member adds nothing and the member still fails.
    EXPECT_EQ(gunzipExact(QByteArray("\x1f\x8b\x08\x04\0\0\0\0\0\0\0", 11)), std::nullopt);
}

TEST(Gunzip, TrailerIsNotCheckedButTheBodyMustBeWholeAndBounded) {
    EXPECT_EQ(gunzipExact(gzipMember("payload", 0, {}, true)), QByteArray("payload"));
    // A body cut short: the DEFLATE stream never ends.
    const QByteArray big = QByteArray(20000, 'a') + QByteArray::number(12345);
    QByteArray member = gzipMember(big);
    // Keeps the ten header bytes, six bytes of the body and the eight trailer bytes, so the member
    // looks complete from both ends.
    const QByteArray cut = member.left(16) + member.right(8);
    EXPECT_EQ(gunzipExact(cut), std::nullopt);
    // Garbage instead of DEFLATE.
    EXPECT_EQ(gunzipExact(QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\0\xff\xff\xff\xff\0\0\0\0\0\0\0\0", 22)),
              std::nullopt);
    // More inflated bytes than allowed.
    EXPECT_EQ(gunzipData(member, 1000), std::nullopt);
    // The limit is inclusive: 20005 bytes pass a limit of 20005.
    EXPECT_EQ(gunzipData(member, big.size()), big);
}

TEST(WorldCountriesDecode, RequiredKeysTypesAndIntegersAreStrict) {
    const QByteArray good = collection({feature(props("FR", 3), "Polygon", square(2, 46))});
    ASSERT_TRUE(decodeWorldCountries(good));

    // One bad value rejects the whole document, not just its feature. A whole number written as
    // 3.0 is accepted further down, whereas 2.5 is not.
    QJsonObject nonIntegral = props("FR", 3);
    nonIntegral["MAPCOLOR7"] = 2.5;
    EXPECT_EQ(decodeWorldCountries(collection({feature(nonIntegral, "Polygon", square(2, 46))})),
              std::nullopt);
    QJsonObject wrongType = props("FR", 3);
    wrongType["NAME"] = 7;
    EXPECT_EQ(decodeWorldCountries(collection({feature(wrongType, "Polygon", square(2, 46))})), std::nullopt);
    // The second number of the first position is text. A position that is merely too short is
    // dropped instead, as the loose document below shows.
    const QJsonArray textInPosition = wrapped(QJsonArray{QJsonArray{1, "2"}, QJsonArray{3, 4}});
    EXPECT_EQ(decodeWorldCountries(collection({feature(props("FR", 3), "Polygon", textInPosition)})),
              std::nullopt);
    EXPECT_EQ(decodeWorldCountries(R"({"type":"FeatureCollection"})"), std::nullopt);
    EXPECT_EQ(decodeWorldCountries(R"({"type":"FeatureCollection","features":[{"type":"Feature"}]})"),
              std::nullopt);
    EXPECT_EQ(decodeWorldCountries("[1,2]"), std::nullopt);
    EXPECT_EQ(decodeWorldCountries("{\"type\":"), std::nullopt);

    // Null properties and nulls inside them are absent; an unknown geometry's coordinates are not read.
    const auto loose = decodeWorldCountries(
        R"({"type":"X","features":[{"type":"Feature","properties":null,"geometry":{"type":"Point","coordinates":"any"}},)"
        R"({"type":"Feature","properties":{"NAME":null,"MAPCOLOR7":3.0},"geometry":{"type":"Polygon","coordinates":[[[1,2,9],[3],[4,5]]]}}]})");
    // The checks below index into the features, so the test has to stop here if decoding failed.
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->features[0].properties);
    EXPECT_EQ(loose->features[0].geometry.kind, GeoJSONGeometry::Kind::unknown);
    EXPECT_EQ(loose->features[1].properties->name, std::nullopt);
    EXPECT_EQ(loose->features[1].properties->mapColor7, 3);
    // The one-number position is left out; the others keep longitude and latitude only.
    EXPECT_EQ(loose->features[1].geometry.polygons[0][0], (GeoRing{{1, 2}, {4, 5}}));
}

TEST(WorldCountriesShapes, ColoursShapesAndLabels) {
    QJsonObject lowerCase = props("LC", 4, "Lowercase Land");
    // The ranks run 2, 4, 5, 6, 2, 2 in document order, so sorting, the rank limit and the order
    // of equal ranks each leave a visible mark on the labels.
    const auto document = decodeWorldCountries(collection({
        feature(props("TW", 2, "Taiwan"), "Polygon", square(121, 23)),
        feature(lowerCase, "polygon", square(0, 0)),
        feature(props("A5", 5, "Rank Five"), "Polygon", square(10, 10)),
        feature(props("A6", 6, "Rank Six"), "Polygon", square(20, 10)),
        feature(props("B2", 2, "First Two"), "MultiPolygon", QJsonArray{square(30, 0), square(40, 0)}),
        feature(props("C2", 2, "Second Two"), "Polygon", square(50, 0)),
    }));
    ASSERT_TRUE(document);

    const QList<GeoFeature> shapes = buildGeoFeatures(*document, 720, 400, 1, 0, 0);
    QStringList codes;
    for (const GeoFeature& s : shapes)
        codes << s.countryCode.value_or("-");
    EXPECT_EQ(codes, (QStringList{"TW", "A5", "A6", "B2", "C2"})); // "polygon" makes no shape
    EXPECT_EQ(shapes[0].mapColor, 4);                              // Taiwan: group 4, whatever MAPCOLOR7 says
    EXPECT_EQ(shapes[1].mapColor, 2);
    // Both polygons of the MultiPolygon go into one shape, so the country remains a single entry
    // with two pieces.
    EXPECT_EQ(subpathCount(shapes[3].path), 2);

    // The 5 is the highest label rank let through, and false asks for English names, which come
    // out in upper case.
    const QList<CountryLabel> labels = buildCountryLabels(*document, 5, false);
    QStringList names;
    for (const CountryLabel& l : labels)
        names << l.name;
    // No Taiwan label; rank 5 in, rank 6 out; the lower-case geometry still labelled; equal
    // ranks keep document order.
    EXPECT_EQ(names, (QStringList{"FIRST TWO", "SECOND TWO", "LOWERCASE LAND", "RANK FIVE"}));
    EXPECT_EQ(labels[0].longitude, 10.5);
    EXPECT_EQ(labels[0].latitude, 20.25);
    EXPECT_EQ(labels[0].countryCode, "B2");

    // Chinese names where present, the upper-case English name otherwise.
    QJsonObject withChinese = props("JP", 3, "Japan");
    withChinese["NAME_ZH"] = QStringLiteral("日本");
    QJsonObject noCode = props("XX", 3, "Nowhere");
    // Without a code the label is still made; only its country code stays absent.
    noCode.remove("ISO_A2");
    const auto chineseDoc = decodeWorldCountries(collection(
        {feature(withChinese, "Polygon", square(139, 35)), feature(noCode, "Polygon", square(0, 0))}));
    const QList<CountryLabel> zh = buildCountryLabels(*chineseDoc, 5, true);
    ASSERT_EQ(zh.size(), 2);
    EXPECT_EQ(zh[0].name, QStringLiteral("日本"));
    EXPECT_EQ(zh[0].nameEN, "JAPAN");
    EXPECT_EQ(zh[1].name, "NOWHERE");
    EXPECT_EQ(zh[1].countryCode, std::nullopt);
}

TEST(WorldCountriesShapes, RingsSplitAtTheSeamAndShortRingsAreSkipped) {
    // Shifted longitudes 179 (329°) and −179 (−29°) lie on both sides of the seam.
    const MapTransform t{QSizeF(720, 400), 1, {}};
    QPainterPath path;
    traceRing(GeoRing{{328, 5}, {329, 0}, {-29, 0}, {-29, 10}}, t, path);
    EXPECT_EQ(subpathCount(path), 2);
    ASSERT_EQ(path.elementCount(), 4);
    EXPECT_TRUE(path.elementAt(2).isMoveTo());
    EXPECT_NEAR(path.elementAt(1).x - path.elementAt(2).x, 358 * 2, 1e-9); // no line across the map
    QPainterPath single;
    // A single point cannot form a line, so nothing is added, not even a move.
    traceRing(GeoRing{{10, 10}}, t, single);
    EXPECT_TRUE(single.isEmpty());

    const auto document =
        decodeWorldCountries(collection({feature(props("AA", 2), "Polygon", square(0, 0)),
                                         feature(QJsonObject{}, "Point", QJsonArray{1, 2})}));
    ASSERT_TRUE(document);
    const QPainterPath outline = buildOutlinePath(document->features, 720, 400, 1, 0, 0);
    EXPECT_EQ(subpathCount(outline), 1);
    // Four corners give four elements: no line back to the first corner is added. The point
    // feature contributes nothing, which the single piece above confirms.
    EXPECT_EQ(outline.elementCount(), 4);
    EXPECT_EQ(outline.elementAt(0), t.project(0, 0));
}

TEST(WorldCountriesLoad, MissingFileIsNotCachedAndALoadedOneIs) {
    tarnwick::test::TempDir dir;
    // The loader looks in the directory this variable names. The cache is emptied next, since
    // countries loaded by an earlier test would otherwise be returned without looking there.
    qputenv("TARNWICK_RESOURCES_DIR", dir.path().toUtf8());
    forgetWorldCountries();
    QStringList logged;
    tarnwick::log::installReportSink(
        [&logged](tarnwick::log::Level, std::string_view, std::string_view message) {
            logged.append(QString::fromUtf8(message.data(), qsizetype(message.size())));
        });
    EXPECT_EQ(loadWorldCountries(), nullptr);
    EXPECT_EQ(worldCountriesProblem(), WorldCountriesProblem::missing);
    // Said once, with where it was looked for, however often the map asks.
    EXPECT_EQ(loadWorldCountries(), nullptr);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(dir.path())) << logged.first().toStdString();
    EXPECT_TRUE(logged.first().contains("scripts/install-deps"));

    // The cache is not cleared here: a failed load is tried again at the next call, so the new
    // file is noticed.
    tarnwick::test::TempDir::writeFile(dir.filePath("WorldCountries.geodata"), "not gzip");
    EXPECT_EQ(loadWorldCountries(), nullptr);
    EXPECT_EQ(loadWorldCountries(), nullptr);
    EXPECT_EQ(worldCountriesProblem(), WorldCountriesProblem::unreadable);
    EXPECT_TRUE(worldCountriesProblemText().contains(dir.filePath("WorldCountries.geodata")));
    // The problem changed from missing to unreadable, which is worth a second message; the
    // repeated call with the same problem adds none.
    EXPECT_EQ(logged.size(), 2);
    // The sink writes into a list local to this test, so it is removed before the list goes away.
    tarnwick::log::installReportSink({});

    tarnwick::test::TempDir::writeFile(
        dir.filePath("WorldCountries.geodata"),
        gzipMember(collection({feature(props("FR", 3), "Polygon", square(2, 46))})));
    const WorldCountries loaded = loadWorldCountries();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->features.size(), 1);
    EXPECT_FALSE(worldCountriesProblem().has_value());
    EXPECT_TRUE(worldCountriesProblemText().isEmpty());
    // With the file gone, only the cache can still answer, and it must hand back the very same
    // object.
    QFile::remove(dir.filePath("WorldCountries.geodata"));
    EXPECT_EQ(loadWorldCountries(), loaded);
    // Later tests in this process should not look in a directory that is removed when this test
    // ends.
    qunsetenv("TARNWICK_RESOURCES_DIR");
}

TEST(WorldCountriesResource, TheBuiltResourceHasTheWorld) {
#ifndef TARNWICK_WORLD_COUNTRIES_GEODATA
    // The macro is defined only when the build has the resource, so a checkout without it skips
    // the test instead of failing.
    GTEST_SKIP() << "WorldCountries.geodata was not built (run scripts/install-deps)";
#else
    QFile file(QStringLiteral(TARNWICK_WORLD_COUNTRIES_GEODATA));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The limit of 614400 bytes applies to the compressed file as it is stored.
    EXPECT_LT(bytes.size(), 600 * 1024);
    const auto document = readWorldCountries(bytes);
    ASSERT_TRUE(document);
    EXPECT_GE(document->features.size(), 200);
    bool japan = false;
    for (const GeoJSONFeature& f : document->features) {
        // The optionals are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(f.properties);
        ASSERT_TRUE(f.properties->mapColor7);
        // A Chinese map names every area in Chinese.
        if (f.properties->name && !f.properties->name->isEmpty()) {
            EXPECT_TRUE(f.properties->nameZH.has_value()) << f.properties->name->toStdString();
        }
        EXPECT_GE(*f.properties->mapColor7, 1);
        EXPECT_LE(*f.properties->mapColor7, 7);
        if (f.properties->isoA2 == QStringLiteral("JP")) {
            japan = true;
            EXPECT_EQ(f.properties->nameZH, QStringLiteral("日本"));
            EXPECT_EQ(f.properties->name, QStringLiteral("Japan"));
        }
    }
    // Without this check, a map lacking Japan would pass, because the name comparisons in the loop
    // would not run.
    EXPECT_TRUE(japan);
    const QList<CountryLabel> labels = buildCountryLabels(*document, 5, false);
    EXPECT_GT(labels.size(), 100);
    // Labels are sorted by rank, so the first one carries the lowest rank in the data.
    EXPECT_EQ(labels.front().labelRank, 2);
#endif
}
