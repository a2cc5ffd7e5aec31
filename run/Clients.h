// Clients: the six protocol client objects of a run and the two that the
// current cycle uses.
//
// Built once before the first cycle (senders get the meter file named by
// "-meter:"), kept across cycles, destroyed after the last. Each cycle starts
// (startCycle) with the SMTP sender and the POP3 reader current. The mode
// options and keywords of the command line and the configuration file move
// the current pointers through the use* operations; what the mode says in
// the settings is the source's to write, with Settings' own mode operations
// (Settings::useImapMode, ...), so the clients never change the settings:
//   useImap         the IMAP reader, and the IMAP appender unless news mode
//                   chose the NNTP sender (order of the options does not
//                   matter)
//   useNews         the NNTP sender
//   useLocalFile    the file reader
//   usePop3AndSmtp  the POP3 reader and the SMTP sender
// Three other moves stand outside them: the configuration keyword "NONEWS"
// makes the SMTP sender current again; a web request reads by IMAP but keeps
// its sender, and its news choice takes the NNTP sender (webmail/CgiRequest,
// webmail/FormPost); and settleSender, below.
// mailSender is the sender of the mail a run sends to
// people (the list server's answers and copies, relayed messages): NNTP in
// news mode, SMTP otherwise, never the IMAP appender, which only stores
// into one's own folder. settleSender, once the options are known, makes
// mailSender current for a run that reads mail (no From, no batch, no
// upload; a user, certificate or Basic login), so its answers and relays
// go out in the protocol of their server.
#pragma once

#include "proto/ImapReader.h"
#include "proto/Pop3Reader.h"
#include "read/FileMailboxReader.h"
#include "run/MeteredImapAppender.h"
#include "run/MeteredReader.h"
#include "run/MeteredSender.h"
#include "settings/Settings.h"

namespace vandra {

class Clients {
public:
    explicit Clients(const SharedString& meterFile)
        : nntpSender(meterFile), smtpSender(meterFile), imapAppender(meterFile) {}

    void startCycle() {
        currentSender = &smtpSender;
        currentReader = &pop3Reader;
    }

    void useImap(const Settings& settings);
    void useNews();
    void useLocalFile();
    void usePop3AndSmtp();
    MessageSender& mailSender(const Settings& settings);
    // Whether the senders and readers draw the terminal's progress line in this cycle.
    void showProgress(bool shown) {
        nntpSender.progressLine().setShown(shown);
        smtpSender.progressLine().setShown(shown);
        imapAppender.progressLine().setShown(shown);
        pop3Reader.progressLine().setShown(shown);
        imapReader.progressLine().setShown(shown);
    }
    void settleSender(const Settings& settings);

    // Construction order nntp, smtp, imap appender, pop3, imap, file (members
    // are built in declaration order).
    MeteredNntpSender nntpSender;
    MeteredSmtpSender smtpSender;
    MeteredImapAppender imapAppender;
    MeteredReader<Pop3Reader> pop3Reader;
    MeteredReader<ImapReader> imapReader;
    FileMailboxReader fileReader;

    MessageSender* currentSender = &smtpSender;
    MailboxReader* currentReader = &pop3Reader;
};

}  // namespace vandra
