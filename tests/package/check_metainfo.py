#!/usr/bin/env python3
"""The software-centre metadata: valid for appstreamcli, naming the program's desktop entry and
version, and showing a screenshot kov_screens renders, at that screenshot's size.

    check_metainfo.py METAINFO DESKTOP_FILE VERSION SCREENS_DIR
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

from checklist import check, failures, report


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    metainfo, desktop_file, version, screens = sys.argv[1:5]

    validate = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                              capture_output=True, text=True)
    check(validate.returncode == 0, "appstreamcli validate:\n" + validate.stdout + validate.stderr)

    root = ET.parse(metainfo).getroot()
    app_id = os.path.basename(desktop_file).removesuffix(".desktop")
    check(root.findtext("id") == app_id, f"id {root.findtext('id')!r}, desktop file {app_id!r}")
    check(root.findtext("launchable[@type='desktop-id']") == app_id + ".desktop",
          "launchable is not the desktop file")
    check(root.findtext("icon[@type='stock']") == app_id, "icon is not the application id")
    releases = [r.get("version") for r in root.findall("releases/release")]
    check(releases[:1] == [version], f"newest release {releases[:1]}, project {version}")
    langs = {e.get("{http://www.w3.org/XML/1998/namespace}lang") for e in root.iter()}
    check("pl" in langs, "no Polish texts")

    images = root.findall("screenshots/screenshot/image")
    check(len(images) > 0, "no screenshot")
    for image in images:
        name = image.text.strip().rsplit("/", 1)[-1]
        path = os.path.join(screens, name)
        if not os.path.exists(path):
            failures.append(f"screenshot {name} is not one kov_screens renders into {screens}")
            continue
        size = (int(image.get("width", 0)), int(image.get("height", 0)))
        check(png_size(path) == size, f"screenshot {name} is {png_size(path)}, metainfo says {size}")

    return report("metainfo")


if __name__ == "__main__":
    sys.exit(main())
