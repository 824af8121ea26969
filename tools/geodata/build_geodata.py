#!/usr/bin/env python3
"""Builds the route map's country outline resource, WorldCountries.geodata.

Input:
  - world-atlas 2.0.2 (npm, ISC licence): Natural Earth 1:50m admin-0 countries (public domain)
    as TopoJSON, countries-50m.json; installed into tools/geodata/node_modules by
    scripts/install-deps from package-lock.json.
  - Debian's iso-codes (LGPL-2.1+): iso_3166-1.json for the two-letter codes by numeric id, and
    its zh_CN translation (gettext domain iso_3166-1) for the Chinese names.

Output: one gzip member (modification time 0, so every build gives the same bytes) holding a
GeoJSON feature collection whose features carry NAME, NAME_ZH, ISO_A2, MAPCOLOR7, LABEL_X,
LABEL_Y and LABELRANK, coordinates rounded to 0.01 degree.

Standard library only.  Usage: build_geodata.py TOPOJSON ISO_JSON LOCALE_DIR OUTPUT
"""

import gettext
import gzip
import json
import math
import os
import sys

# Chinese names of the areas iso-codes has no code for, so that a Chinese map names every area
# in Chinese.
NAMES_WITHOUT_CODE = {
    "Somaliland": "索马里兰",
    "Kosovo": "科索沃",
    "N. Cyprus": "北塞浦路斯",
    "Indian Ocean Ter.": "印度洋领地",
    "Siachen Glacier": "锡亚琴冰川",
}

RANK_BANDS = [(2, 20), (3, 30), (4, 50), (5, 60)]  # (rank, how many) by area, largest first
MAX_COLOURS = 7


def decode_arcs(topology):
    scale_x, scale_y = topology["transform"]["scale"]
    translate_x, translate_y = topology["transform"]["translate"]
    arcs = []
    for arc in topology["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:
            x += dx
            y += dy
            points.append((x * scale_x + translate_x, y * scale_y + translate_y))
        arcs.append(points)
    return arcs


def ring_points(ring_arcs, arcs):
    points = []
    for index in ring_arcs:
        arc = arcs[index] if index >= 0 else list(reversed(arcs[~index]))
        points.extend(arc if not points else arc[1:])
    return points


def rounded_ring(points):
    out = []
    for lon, lat in points:
        p = (round(lon, 2) + 0.0, round(lat, 2) + 0.0)  # + 0.0 turns -0.0 into 0.0
        if not out or out[-1] != p:
            out.append(p)
    return out if len(out) >= 4 else None


def polygons_of(geometry, arcs):
    if geometry["type"] == "Polygon":
        parts = [geometry["arcs"]]
    elif geometry["type"] == "MultiPolygon":
        parts = geometry["arcs"]
    else:
        return []
    polygons = []
    for polygon in parts:
        rings = [rounded_ring(ring_points(ring, arcs)) for ring in polygon]
        if rings and rings[0] is not None:
            polygons.append([r for r in rings if r is not None])
    return polygons


def unwrapped(ring):
    """The ring with continuous longitudes: a ring stitched across the antimeridian jumps by 360."""
    out = [ring[0]]
    shift = 0.0
    for (x0, _), (x1, y1) in zip(ring, ring[1:]):
        if x1 - x0 > 180:
            shift -= 360
        elif x1 - x0 < -180:
            shift += 360
        out.append((x1 + shift, y1))
    return out


def ring_area(ring):
    """Area on the cylindrical equal-area plane (longitude against sine of latitude)."""
    ring = unwrapped(ring)
    total = 0.0
    for (x1, y1), (x2, y2) in zip(ring, ring[1:] + ring[:1]):
        total += math.radians(x1) * math.sin(math.radians(y2)) - math.radians(x2) * math.sin(math.radians(y1))
    return abs(total) / 2


def inside_point(polygon):
    """A point inside the polygon: the middle of the widest span along a few horizontal lines."""
    polygon = [unwrapped(ring) for ring in polygon]
    outer = polygon[0]
    lats = [lat for _, lat in outer]
    south, north = min(lats), max(lats)
    best = None
    for k in range(1, 16):
        lat = south + (north - south) * k / 16
        crossings = []
        for ring in polygon:
            for (x1, y1), (x2, y2) in zip(ring, ring[1:] + ring[:1]):
                if (y1 <= lat < y2) or (y2 <= lat < y1):
                    crossings.append(x1 + (lat - y1) * (x2 - x1) / (y2 - y1))
        crossings.sort()
        for a, b in zip(crossings[0::2], crossings[1::2]):
            if best is None or b - a > best[0]:
                best = (b - a, (a + b) / 2, lat)
    if best is None:
        lons = [lon for lon, _ in outer]
        best = (0, sum(lons) / len(lons), sum(lats) / len(lats))
    lon = (best[1] + 180) % 360 - 180
    return lon, best[2]


def colour_greedily(count, neighbours):
    colours = [0] * count
    order = sorted(range(count), key=lambda i: (-len(neighbours[i]), i))
    for i in order:
        used = {colours[j] for j in neighbours[i]}
        colour = next(c for c in range(1, count + 2) if c not in used)
        if colour > MAX_COLOURS:
            sys.exit(f"build_geodata: more than {MAX_COLOURS} colours needed")
        colours[i] = colour
    return colours


def arc_ids(geometry):
    def walk(value):
        if isinstance(value, int):
            yield value if value >= 0 else ~value
        else:
            for item in value:
                yield from walk(item)
    return set(walk(geometry.get("arcs", [])))


def main(topology_path, iso_path, locale_dir, output_path):
    with open(topology_path, encoding="utf-8") as f:
        topology = json.load(f)
    with open(iso_path, encoding="utf-8") as f:
        iso_by_numeric = {entry["numeric"]: entry for entry in json.load(f)["3166-1"]}
    chinese = gettext.translation("iso_3166-1", localedir=locale_dir, languages=["zh_CN"])

    arcs = decode_arcs(topology)
    geometries = [g for g in topology["objects"]["countries"]["geometries"]
                  if g["type"] in ("Polygon", "MultiPolygon")]

    shapes = [polygons_of(g, arcs) for g in geometries]
    kept = [i for i, polygons in enumerate(shapes) if polygons]
    geometries = [geometries[i] for i in kept]
    shapes = [shapes[i] for i in kept]

    owners = {}
    for index, geometry in enumerate(geometries):
        for arc in arc_ids(geometry):
            owners.setdefault(arc, set()).add(index)
    neighbours = [set() for _ in geometries]
    for group in owners.values():
        for i in group:
            neighbours[i] |= group - {i}
    colours = colour_greedily(len(geometries), neighbours)

    largest = [max(polygons, key=lambda p: ring_area(p[0])) for polygons in shapes]
    by_area = sorted(range(len(geometries)), key=lambda i: (-ring_area(largest[i][0]), i))
    ranks = [6] * len(geometries)
    position = 0
    for rank, how_many in RANK_BANDS:
        for i in by_area[position:position + how_many]:
            ranks[i] = rank
        position += how_many

    features = []
    for index, geometry in enumerate(geometries):
        properties = {"NAME": geometry.get("properties", {}).get("name", "")}
        iso = iso_by_numeric.get(geometry.get("id"))
        if iso:
            properties["ISO_A2"] = iso["alpha_2"]
            zh = chinese.gettext(iso["name"])
            if zh != iso["name"]:
                properties["NAME_ZH"] = zh
        elif properties["NAME"] in NAMES_WITHOUT_CODE:
            properties["NAME_ZH"] = NAMES_WITHOUT_CODE[properties["NAME"]]
        label_x, label_y = inside_point(largest[index])
        properties["MAPCOLOR7"] = colours[index]
        properties["LABEL_X"] = round(label_x, 2) + 0.0
        properties["LABEL_Y"] = round(label_y, 2) + 0.0
        properties["LABELRANK"] = ranks[index]
        polygons = shapes[index]
        if len(polygons) == 1:
            geo = {"type": "Polygon", "coordinates": polygons[0]}
        else:
            geo = {"type": "MultiPolygon", "coordinates": polygons}
        features.append({"type": "Feature", "properties": properties, "geometry": geo})

    document = {"type": "FeatureCollection", "features": features}
    text = json.dumps(document, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    data = gzip.compress(text.encode("utf-8"), compresslevel=9, mtime=0)
    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    temporary = output_path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, output_path)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
