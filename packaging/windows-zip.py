#!/usr/bin/env python3
"""Makes mod190fix-VERSION-windows.zip in OUTPUT: both programs, the user's guides and the
licence, the texts with Windows line ends so that Notepad opens them.

    windows-zip.py VERSION X86_EXE X64_EXE SOURCE OUTPUT

Every entry carries the time SOURCE_DATE_EPOCH gives (or 1980-01-01, the earliest a zip
can hold) and nothing else that depends on when or where it was built, in a fixed order,
so that the same inputs give the same bytes.
"""

import os
import sys
import time
import zipfile


def main():
    version, x86, x64, source, output = sys.argv[1:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    when = time.gmtime(max(epoch, 315532800))[:6]
    name = f"mod190fix-{version}-windows"
    entries = []
    for text, stored in (("LICENSE", "LICENSE.txt"), ("docs/USAGE.md", "USAGE.txt"),
                         ("docs/USO.md", "USO.txt")):
        with open(os.path.join(source, text), "rb") as file:
            entries.append((stored, file.read().replace(b"\n", b"\r\n"), 0o644))
    for arch, program in (("x64", x64), ("x86", x86)):
        with open(program, "rb") as file:
            entries.append((f"{arch}/mod190fix.exe", file.read(), 0o755))
    path = os.path.join(output, f"{name}.zip")
    with zipfile.ZipFile(path, "w") as archive:
        for stored, data, mode in sorted(entries):
            info = zipfile.ZipInfo(f"{name}/{stored}", date_time=when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100000 | mode) << 16
            info.create_system = 3  # the mode above is a Unix one
            archive.writestr(info, data, compresslevel=9)
    print(f"Windows package: {path}")


if __name__ == "__main__":
    main()
