// RunSettings: what steers the run itself: the utilities and the directory
// lookup, the repeat interval, dial-up commands, the log and meter files,
// and how much is written.
//
// Types: a SharedString whose empty value means "not given"; bool for a
// switch; int for a number.
#pragma once

#include "base/SharedString.h"

namespace vandra {

struct RunSettings {
    // Utilities and directory lookup
    bool encodeBase64 = false;
    bool decodeBase64 = false;
    bool encodeQp = false;
    bool decodeQp = false;
    bool encodeUue = false;
    bool decodeUue = false;
    int wrap = 72;
    bool rawSocket = false;
    bool sap = false;
    bool noop = false;
    SharedString ldapBase;
    SharedString ldapAttribute{"mail"};
    SharedString ldapSearch;
    bool ldapAsDns = false;
    bool hash = false;

    // Run control
    bool readConfig = false;  // survives reset
    SharedString meterFile;
    SharedString logFile;
    SharedString connectCommand;
    SharedString disconnectCommand;
    SharedString dialer;
    int repeatSeconds = 0;
    int verbose = 0;
    bool quiet = false;
};

}  // namespace vandra
