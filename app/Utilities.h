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
// Every utility option also turns noop on, so the cycle ends after them. The
// coders work on file descriptors in large blocks; a failed read or write is
// reported on the error stream ("Could not read the input: ...", "Could not
// write the output: ...") and makes their result 1.
#pragma once

#include "settings/Settings.h"

namespace vandra {

class Utilities {
public:
    // 0 when every utility that ran read and wrote everything, 1 otherwise.
    static int run(const Settings& settings);

    // 0 when everything was read and written, 1 otherwise.
    static int encodeBase64(int in, int out, int wrap);
    static int decodeBase64(int in, int out);
    static void rawSocketProbe(const SharedString& host);
};

}  // namespace vandra
