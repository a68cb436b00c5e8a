#!/usr/bin/env python3
"""`cpack -G DEB` makes a package that unpacks (dpkg -x) into a working install: the program
with every library it links found, its desktop entry, icon and metadata, all valid, and
Depends naming real packages this machine has.

    check_deb.py BUILD_DIR VERSION
"""
import configparser
import glob
import os
import subprocess
import sys
import tempfile

from checklist import check, failures, report


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def main():
    build, version = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out")
        made = run("cpack", "-G", "DEB", "-B", out, "--config",
                   os.path.join(build, "CPackConfig.cmake"), cwd=build)
        if made.returncode != 0:
            print("FAIL: cpack\n" + made.stdout + made.stderr)
            return 1
        debs = glob.glob(os.path.join(out, "*.deb"))
        if len(debs) != 1:
            print(f"FAIL: cpack made {debs}")
            return 1
        deb = debs[0]
        check(os.path.basename(deb) == f"kov-station_{version}_amd64.deb",
              f"package file {os.path.basename(deb)}")

        def field(name):
            return run("dpkg-deb", "-f", deb, name).stdout.strip()

        check(field("Package") == "kov-station", "Package " + field("Package"))
        check(field("Version") == version, "Version " + field("Version"))
        check(field("Maintainer") != "", "no Maintainer")
        depends = [d.strip() for d in field("Depends").split(",") if d.strip()]
        names = [d.split("|")[0].split()[0] for d in depends]
        for needed in ("libqt6widgets6", "libqt6multimedia6", "libqt6dbus6", "libicu72", "libc6"):
            check(needed in names, f"Depends lacks {needed}: {field('Depends')}")
        for name in names:
            installed = run("dpkg-query", "-W", "-f=${Status}", name).stdout
            check("install ok installed" in installed, f"Depends names {name}, not installed here")

        root = os.path.join(scratch, "root")
        unpacked = run("dpkg", "-x", deb, root)
        check(unpacked.returncode == 0, "dpkg -x: " + unpacked.stderr)
        usr = os.path.join(root, "usr")
        app_id = "app.kovstation.kov_station"
        program = os.path.join(usr, "bin", "kov_station")
        desktop = os.path.join(usr, "share", "applications", app_id + ".desktop")
        icon = os.path.join(usr, "share", "icons", "hicolor", "256x256", "apps", app_id + ".png")
        metainfo = os.path.join(usr, "share", "metainfo", app_id + ".metainfo.xml")
        for path in (program, desktop, icon, metainfo):
            check(os.path.isfile(path), f"{os.path.relpath(path, root)} is not in the package")
        if failures:
            return report("package")

        check(os.access(program, os.X_OK), "the program is not executable")
        linked = run("ldd", program)
        check(linked.returncode == 0 and "not found" not in linked.stdout,
              "ldd:\n" + linked.stdout + linked.stderr)
        # The log's stack traces name our functions from the dynamic symbol table.
        symbols = run("nm", "-D", "--defined-only", program).stdout
        check("PlayerModel" in symbols, "the stripped program lost its exported symbols")

        valid = run("desktop-file-validate", desktop)
        check(valid.returncode == 0 and not valid.stdout.strip(),
              "desktop-file-validate: " + valid.stdout + valid.stderr)
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        check(entry["Desktop Entry"].get("Icon") == app_id, "the entry's Icon is not the icon")
        check(entry["Desktop Entry"].get("Exec", "").split()[0] == "kov_station",
              "the entry does not start the program")
        valid = run("appstreamcli", "validate", "--no-net", metainfo)
        check(valid.returncode == 0, "appstreamcli validate: " + valid.stdout + valid.stderr)
    return report("package")


if __name__ == "__main__":
    sys.exit(main())
