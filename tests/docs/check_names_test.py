#!/usr/bin/python3
"""The name checker of the docs, shown pages with one wrong name each: it must name every one and
fail, and pass a page whose names all exist.

Usage: check_names_test.py SOURCE_DIR BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_names.py")

# (what is wrong, the page's line, the name the checker must report)
WRONG = [
    ("a source that was renamed", "Routes are in `server/http.cpp`.", "server/http.cpp"),
    ("a path in the running text", "The decoder (engine/decoders.cpp) walks it.",
     "engine/decoders.cpp"),
    ("a symbol that does not exist", "A reply uses `DecodeByReplyOpcode`.", "DecodeByReplyOpcode"),
    ("a member of the wrong class", "Its `ReplyDecoder::branches` list the forms.",
     "ReplyDecoder::branches"),
    ("an identifier inside a call", "Call `control.opRepartoo(1, \"X\", 1.20, 1)`.",
     "control.opRepartoo"),
    ("a file name alone", "The fake line (`fake_lines.h`) scripts it.", "fake_lines.h"),
    ("a header in include form", "The values are in `<corvane/value.h>`.", "<corvane/value.h>"),
    ("a route the server does not have", "Clients call `POST /api/jobs/{id}/cancel`.",
     "POST /api/jobs/{id}/cancel"),
    ("a placeholder path matching nothing", "Each family is `commands/<family>.hpp`.",
     "commands/<family>.hpp"),
    ("one of two braced files missing", "Faults are in `sim/faults.{h,cc}`.", "sim/faults.{h,cc}"),
    ("a generated file that is not built", "It lands in `build/commands/generated/nothing.inc`.",
     "build/commands/generated/nothing.inc"),
]

RIGHT = """# A page with right names

`ReplyDecoder::forms`, `CorvaneControl` (`commands/corvane_control.h`), engine/codepage,
`sim/faults.{h,cpp}`, `commands/<family>.cpp`, `<corvane/values.h>`, `fake_line.h`,
`GET /api/jobs/{id}`, `control.opReparto(1, "CAFFÈ", 1.20, 1)`, `Last...`, `build/layers/`.

```
engine/not_checked_inside_a_fence.cpp
```
"""


def run(source, build, text):
    with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False, encoding="utf-8") as page:
        page.write(text)
    try:
        done = subprocess.run([sys.executable, CHECKER, source, build, page.name],
                              capture_output=True, text=True)
    finally:
        os.unlink(page.name)
    return done.returncode, done.stdout


def main(argv):
    source, build = argv[1], argv[2]
    failures = []
    for what, line, name in WRONG:
        code, out = run(source, build, "# A page\n\n" + line + "\n")
        if code != 1 or name not in out:
            failures.append(f"{what}: exit {code}, expected {name!r} reported; got:\n{out}")
    code, out = run(source, build, RIGHT)
    if code != 0:
        failures.append(f"a page with right names: exit {code}; got:\n{out}")
    for f in failures:
        print("FAIL", f)
    passed = len(WRONG) + 1 - len(failures)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
