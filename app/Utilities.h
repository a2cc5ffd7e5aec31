// Utilities: the small tools that share the executable with the mail
// functions, run in the utility step of a cycle when their setting is on.
//
//   "-encode:base64"  standard input as base64 onto standard output, lines of
//                     `wrap` characters (72 unless "-wrap:" is given)
//   "-decode:base64"  base64 from standard input onto standard output; bytes
//                     outside the alphabet are ignored
//   "-rawsock"        a raw socket to the SMTP host; reports the size of every
//                     block received ("Got n raw bytes"), or "Connect failed: "
//                     with the (negative) connect result
//
// Every utility option also turns noop on, so the cycle ends after them.
#pragma once

#include <cstdio>

#include "app/Settings.h"

namespace vandra {

class Utilities {
public:
    static void run(const Settings& settings);

    static void encodeBase64(std::FILE* in, std::FILE* out, int wrap);
    static void decodeBase64(std::FILE* in, std::FILE* out);
    static void rawSocketProbe(const SharedString& host);
};

}  // namespace vandra
