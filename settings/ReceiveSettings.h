// ReceiveSettings: how a run reads a mailbox: the login, the folder and its
// operations, the range and filters of the walk, what is shown, saved or
// run for each message, and the list and file server.
//
// Types: a SharedString whose empty value means "not given"; bool for a
// switch; int for a number.
#pragma once

#include "base/SharedString.h"

namespace vandra {

struct ReceiveSettings {
    static constexpr int kNoLimit = 2147483647;

    SharedString user;
    SharedString password;
    // A command whose first output line is the password ("-passcmd:").
    SharedString passwordCommand;
    // The OAuth login mechanism ("-sasl:"): "oauthbearer" or "xoauth2".
    SharedString saslMechanism;
    SharedString mailbox{"INBOX"};
    SharedString moveTo;
    SharedString copyTo;
    SharedString createFolder;
    SharedString deleteFolder;
    SharedString listPattern;
    SharedString sort;
    SharedString search;
    int firstMessage = 1;
    int lastMessage = kNoLimit;  // compared without sign: -1 means no limit
    bool extract = false;
    SharedString extractPath;
    bool attachments = true;
    SharedString exec;
    SharedString filter;
    SharedString part;
    SharedString encoding;
    SharedString listServer;
    SharedString fileServer;
    SharedString owner;
    SharedString harvestFile;
    // The two message filters carry each other's names: fromPattern holds
    // "-pat:" / "-nopat:", the wildcard pattern the subject must (or, negated,
    // must not) match; subjectPattern holds "-spat:" / "-nospat:", the one
    // for the sender's address.
    SharedString fromPattern;
    bool fromPatternNegated = false;
    SharedString subjectPattern;
    bool subjectPatternNegated = false;
    bool browse = false;
    bool purge = false;
    bool unique = false;
    bool uid = false;
    bool showSize = false;
    bool dh = false;
    bool priv = false;
    bool openList = false;
    bool manual = false;
    bool bodyStructure = false;
    bool xit = false;
    // Seconds of one IDLE wait; "-idle" alone waits without limit.
    int idle = 0;
    // A number, as PREAUTH gives it; 0 is off.
    int preauth = 0;
    SharedString masq;
    SharedString sep;
};

}  // namespace vandra
