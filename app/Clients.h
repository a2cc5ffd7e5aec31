// Clients: the six protocol client objects of a run and the two that the
// current cycle uses.
//
// Built once before the first cycle (senders get the meter file named by
// "-meter:"), kept across cycles, destroyed after the last. Each cycle starts
// with the SMTP sender and the POP3 reader current; mode options and keywords
// move the current pointers.
#pragma once

#include "app/MeteredImapAppender.h"
#include "app/MeteredNntpSender.h"
#include "app/MeteredSmtpSender.h"
#include "proto/ImapReader.h"
#include "proto/Pop3Reader.h"
#include "read/FileMailboxReader.h"

namespace vandra {

class Clients {
public:
    explicit Clients(const SharedString& meterFile)
        : nntpSender(meterFile), smtpSender(meterFile), imapAppender(meterFile) {}

    void startCycle() {
        currentSender = &smtpSender;
        currentReader = &pop3Reader;
    }

    // Construction order nntp, smtp, imap appender, pop3, imap, file (members
    // are built in declaration order).
    MeteredNntpSender nntpSender;
    MeteredSmtpSender smtpSender;
    MeteredImapAppender imapAppender;
    Pop3Reader pop3Reader;
    ImapReader imapReader;
    FileMailboxReader fileReader;

    MessageSender* currentSender = &smtpSender;
    MailboxReader* currentReader = &pop3Reader;
};

}  // namespace vandra
