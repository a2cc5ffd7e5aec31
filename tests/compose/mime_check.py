#!/usr/bin/env python3
"""Parses a composed message with Python's email package and describes it.

Usage: mime_check.py MESSAGE OUTDIR [HEADER...]

The message is read with the package's default policy, the one that checks
headers against today's standards. Prints one line per part, in walk order:
    <depth> <content type> <file name or -> <leaf number or ->
and writes the decoded payload of every leaf part to OUTDIR/<leaf number>.
Defects the parser found, in a part or in any of its header fields, are
printed as lines starting with "DEFECT". Then, for each HEADER named, a line
"<HEADER>: <value>" with the value of the top-level field as the parser
decodes it (repr of the text, so that every byte shows).
"""
import email
import email.policy
import os
import sys


def describe(part, depth, out_dir, counter, lines):
    for defect in part.defects:
        lines.append("DEFECT %s" % type(defect).__name__)
    for name, value in part.items():
        for defect in getattr(value, "defects", ()):
            lines.append("DEFECT %s in %s" % (type(defect).__name__, name))
    name = part.get_filename() or "-"
    if part.is_multipart():
        lines.append("%d %s %s -" % (depth, part.get_content_type(), name))
        for child in part.get_payload():
            describe(child, depth + 1, out_dir, counter, lines)
        return
    number = counter[0]
    counter[0] += 1
    lines.append("%d %s %s %d" % (depth, part.get_content_type(), name, number))
    payload = part.get_payload(decode=True) or b""
    with open(os.path.join(out_dir, str(number)), "wb") as f:
        f.write(payload)


def main():
    message_path, out_dir = sys.argv[1], sys.argv[2]
    with open(message_path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    lines = []
    describe(message, 0, out_dir, [0], lines)
    for header in sys.argv[3:]:
        lines.append("%s: %r" % (header, str(message.get(header, ""))))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
