"""Every include in src/ points to the same layer or one below it.

The layers, lowest first; a folder may use the ones listed before it, and
webview stands apart (it uses base only). The journal sits beside the
registry: neither includes the other."""
import pathlib
import re
import sys

ORDER = {"base": 0, "actor": 1, "registry": 2, "journal": 2, "downloader": 3, "http": 3, "web": 4, "startup": 5}
ALLOWED = {folder: {other for other, rank in ORDER.items() if rank < ORDER[folder]} | {folder} for folder in ORDER}
ALLOWED["downloader"].discard("http")
ALLOWED["http"].discard("downloader")
ALLOWED["webview"] = {"webview", "base"}
ALLOWED["startup"] |= {"webview"}
ALLOWED["main.cpp"] = set(ORDER) | {"webview"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)


def violations(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        allowed = ALLOWED.get(folder)
        if allowed is None:
            yield f"{path.relative_to(src)}: folder {folder!r} is not a known layer"
            continue
        for used in INCLUDE.findall(path.read_text()):
            if used not in allowed:
                yield f"{path.relative_to(src)}: includes {used}/, which {folder} may not use"


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    found = list(violations(src))
    for line in found:
        print(line)
    if not any(src.rglob("*.h")):
        print("no sources found under", src)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
