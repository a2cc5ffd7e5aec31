#!/usr/bin/python3
"""Verifies the DKIM signatures of many messages in one run, each one as
tests/compose/dkim_check.py does (one interpreter start in place of one a
message).

usage: dkim_check_each.py (--dns ADDRESS | --record NAME=TEXTFILE ...) -- MESSAGE ...

Prints one line a message, in the order given: "pass" or "fail: why".
Exits 0 when every message was read, whatever the verdicts.
"""
import contextlib
import io
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compose"))
import dkim_check  # noqa: E402


def main(argv):
    if "--" not in argv:
        print("usage: dkim_check_each.py OPTIONS -- MESSAGE ...", file=sys.stderr)
        return 2
    split = argv.index("--")
    options, paths = argv[1:split], argv[split + 1:]
    for path in paths:
        shown = io.StringIO()
        try:
            with contextlib.redirect_stdout(shown):
                status = dkim_check.main([argv[0], path] + options)
        except Exception as error:  # a message dkimpy cannot even read fails
            status, shown = 1, io.StringIO("fail: %s" % error)
        text = " ".join(shown.getvalue().split())
        if status == 0:
            print("pass")
        else:
            print(text if text.startswith("fail") else "fail: " + text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
