# SPDX-License-Identifier: BSD-3-Clause
# Lists the functions of the product code (encoder/, decoder/, record_stream/, platform/,
# common/) with their length in lines, longest first: a definition starts at column 0 and ends
# at the first line that begins with "}".
#   python3 scripts/function_sizes.py [COUNT] [TREE]
import pathlib
import re
import sys

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 20
TREE = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path(__file__).resolve().parent.parent
NOT_A_FUNCTION = ("namespace", "struct", "class", "using", "#", "constexpr", "static", "const char*",
                  "enum", "R\"")


def functions(path):
    lines = path.read_text().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        name = re.search(r"([A-Za-z_][\w:~=]*)\s*\(", line)
        if name and re.match(r"^[A-Za-z_]", line) and not line.startswith(NOT_A_FUNCTION):
            j = i
            while j < len(lines) and not lines[j].rstrip().endswith(("{", ";")):
                j += 1
            if j < len(lines) and lines[j].rstrip().endswith("{"):
                k = j + 1
                while k < len(lines) and not lines[k].startswith("}"):
                    k += 1
                yield name.group(1), k - i + 1
                i = k + 1
                continue
        i += 1


rows = []
for folder in ("encoder", "decoder", "record_stream", "platform", "common"):
    for path in sorted((TREE / folder).glob("*.cc")):
        rows += [(n, f"{path.relative_to(TREE)}:{name}") for name, n in functions(path)]
rows.sort(key=lambda row: (-row[0], row[1]))
for n, name in rows[:COUNT]:
    print(f"{n:4d}  {name}")
