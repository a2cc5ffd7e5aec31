#!/usr/bin/env python3
"""Prints the address headers and the subject of a stored message as Python's
email package (default policy) reads them: one line per mailbox,
"<header>: <display name> | <address>", then "Subject: <text>", then one line
per defect the parser found. The message must be UTF-8 throughout: header
text beyond ASCII is read as UTF-8 (RFC 6532), as a mail reader of today
does."""
import sys
from email import errors, policy
from email.parser import Parser

with open(sys.argv[1], "rb") as f:
    message = Parser(policy=policy.default).parsestr(f.read().decode("utf-8"))

# Only a note that the local part is beyond ASCII, which RFC 6532 allows.
ALLOWED = (errors.NonASCIILocalPartDefect,)

for name in ("From", "To", "Cc", "Reply-To"):
    for value in message.get_all(name, []):
        for address in value.addresses:
            print(f"{name}: {address.display_name} | {address.addr_spec}")
        for defect in value.defects:
            if not isinstance(defect, ALLOWED):
                print(f"DEFECT {name}: {type(defect).__name__}")
print(f"Subject: {message.get('Subject', '')}")
for defect in message.defects:
    print(f"DEFECT {type(defect).__name__}")
