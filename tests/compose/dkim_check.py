#!/usr/bin/python3
"""Verifies the DKIM signatures of a message with dkimpy.

usage: dkim_check.py MESSAGE (--dns ADDRESS | --record NAME=TEXTFILE ...)

With --dns the keys are asked of the DNS server at ADDRESS (port 53) as TXT
records; with --record the named TXT record is read from a file instead.
Prints "pass" or "fail: why" and exits 0 or 1. Every signature must verify.
"""
import sys

import dkim
import dns.resolver


def main(argv):
    path = argv[1]
    records = {}
    resolver = None
    args = argv[2:]
    while args:
        if args[0] == "--dns":
            resolver = dns.resolver.Resolver(configure=False)
            resolver.nameservers = [args[1]]
            resolver.lifetime = 10
        elif args[0] == "--record":
            name, _, file = args[1].partition("=")
            with open(file, "rb") as f:
                records[name.rstrip(".") + "."] = f.read().strip()
        args = args[2:]

    def lookup(name, timeout=5):
        name = name.decode() if isinstance(name, bytes) else name
        if resolver is None:
            return records.get(name.rstrip(".") + ".")
        answer = resolver.resolve(name, "TXT")
        return b"".join(b"".join(r.strings) for r in answer)

    with open(path, "rb") as f:
        message = f.read()
    verifier = dkim.DKIM(message)
    count = message.lower().count(b"\ndkim-signature:") + message.lower().startswith(b"dkim-signature:")
    if count == 0:
        print("fail: no signature")
        return 1
    for index in range(count):
        try:
            ok = verifier.verify(idx=index, dnsfunc=lookup)
        except dkim.DKIMException as error:
            print("fail:", error)
            return 1
        if not ok:
            print("fail: signature", index, "does not verify")
            return 1
    print("pass")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
