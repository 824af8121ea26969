#!/usr/bin/env python3
"""Writes THIRD_PARTY_LICENSES.txt: the licence of every library the programs link and of every
data or icon package shipped with them.

    collect_licenses.py OUTPUT --program P... [--compiled-in DEBIAN_PACKAGE...]
                        [--data DEBIAN_PACKAGE...] [--npm NAME=FOLDER...]

The libraries are the programs' own (their ELF NEEDED entries, resolved by ldd), each traced to
its Debian package (dpkg-query -S), whose /usr/share/doc/<package>/copyright is copied in. Libraries
compiled into the programs (static or header-only) and data packages are named by package; npm
packages by their folder, which holds their package.json and licence file.
"""

import argparse
import json
import os
import re
import subprocess
import sys

DOC = "/usr/share/doc"
RULE = "=" * 60


def needed_libraries(program):
    """The program's direct dependencies as {soname: path}."""
    dynamic = subprocess.run(["objdump", "-p", program], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"^\s*NEEDED\s+(\S+)", dynamic, re.MULTILINE)
    resolved = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    paths = dict(re.findall(r"^\s*(\S+) => (/\S+)", resolved, re.MULTILINE))
    # The dynamic loader is listed by its path alone.
    for path in re.findall(r"^\s*(/\S+) \(", resolved, re.MULTILINE):
        paths.setdefault(os.path.basename(path), path)
    return {name: paths.get(name) for name in needed}


def path_candidates(path):
    """`path`, its real path, and each with and without the /usr prefix (merged /usr)."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        candidates.append(p[len("/usr"):] if p.startswith("/usr/") else "/usr" + p)
    return candidates


def owning_packages(paths):
    """{path: the Debian package that installed it} for each of `paths` that one did. One
    dpkg-query for all of them: a call per library made the build wait seconds on every link."""
    wanted = {path: path_candidates(path) for path in paths}
    every = sorted({candidate for candidates in wanted.values() for candidate in candidates})
    found = subprocess.run(["dpkg-query", "-S", *every], capture_output=True, text=True)
    owner = {}
    for line in found.stdout.splitlines():
        packages, separator, owned = line.partition(": ")
        if not separator or line.startswith("diversion "):
            continue
        # "libqt6core6:amd64, other: /usr/lib/…": the first package, without its architecture.
        owner.setdefault(owned.strip(), packages.split(",")[0].split(":")[0].strip())
    result = {}
    for path, candidates in wanted.items():
        for candidate in candidates:
            if candidate in owner:
                result[path] = owner[candidate]
                break
    return result


def package_versions(packages):
    """{package: version} of the installed ones among `packages`, in one dpkg-query."""
    found = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Version}\n", *sorted(packages)],
                           capture_output=True, text=True)
    versions = {}
    for line in found.stdout.splitlines():
        package, _, version = line.partition("\t")
        versions[package.split(":")[0]] = version.strip()
    return versions


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().rstrip() + "\n"


def debian_section(package, why, versions):
    copyright_file = os.path.join(DOC, package, "copyright")
    if not os.path.isfile(copyright_file):
        raise SystemExit(f"collect_licenses: {package} has no {copyright_file}")
    version = versions.get(package, "")
    heading = f"{package} {version}".strip()
    return f"{RULE}\n{heading} (Debian package; {why})\n{RULE}\n\n{read_text(copyright_file)}"


def npm_section(name, folder):
    with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    licence = None
    for candidate in ("LICENSE", "LICENSE.md", "LICENSE.txt", "LICENCE", "license"):
        if os.path.isfile(os.path.join(folder, candidate)):
            licence = os.path.join(folder, candidate)
            break
    if licence is None:
        raise SystemExit(f"collect_licenses: the npm package {name} in {folder} has no licence file")
    heading = f"{manifest.get('name', name)} {manifest.get('version', '')}".strip()
    kind = manifest.get("license", "")
    return f"{RULE}\n{heading} (npm package, {kind})\n{RULE}\n\n{read_text(licence)}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--program", nargs="+", required=True)
    parser.add_argument("--compiled-in", nargs="*", default=[])
    parser.add_argument("--data", nargs="*", default=[])
    parser.add_argument("--npm", nargs="*", default=[])
    args = parser.parse_args()

    # package -> the libraries of it that are linked
    needed = []
    for program in args.program:
        for soname, path in needed_libraries(program).items():
            if path is None:
                raise SystemExit(f"collect_licenses: {program} needs {soname}, which ldd cannot find")
            needed.append((soname, path))
    owners = owning_packages({path for _, path in needed})
    linked = {}
    for soname, path in needed:
        if path not in owners:
            raise SystemExit(f"collect_licenses: no Debian package installed {path}")
        linked.setdefault(owners[path], set()).add(soname)

    versions = package_versions(set(linked) | set(args.compiled_in) | set(args.data))
    sections = []
    for package in sorted(linked):
        sections.append(debian_section(package, "linked: " + ", ".join(sorted(linked[package])), versions))
    for package in sorted(set(args.compiled_in) - set(linked)):
        sections.append(debian_section(package, "compiled into the programs", versions))
    for package in sorted(set(args.data)):
        sections.append(debian_section(package, "data shipped with the programs", versions))
    for entry in args.npm:
        name, _, folder = entry.partition("=")
        sections.append(npm_section(name, folder))

    header = (
        "Tarnwick: third-party licences\n\n"
        "The libraries the programs link, and the data and icons\n"
        "shipped with them, each with its licence as its\n"
        "distribution gives it.\n\n"
    )
    text = header + "\n".join(sections)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
