// ReceiveRun: vandra's whole run sequence (options, the receive driver, the
// readers and the parser) inside the test program, against the harness's
// Dovecot, for the tests that read real mailboxes.
//
//   NEED_DOVECOT(dovecot);
//   const MailUser user = dovecot->addUser();
//   deliverAll(*dovecot, user, {message("one", "1\n")});
//   const Outcome r = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-rm"});
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/TempDir.h"

namespace vandra::test {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program in the given working directory, as the console would,
// capturing what it writes.
Outcome vandra(const TempDir& cwd, std::vector<std::string> args);

// Runs the program in the given working directory and returns its exit
// status; what it writes goes wherever the caller has sent the streams.
int runIn(const TempDir& cwd, std::vector<std::string> args);

// The options that read a user's mailbox over POP3.
std::vector<std::string> mailbox(const DovecotServer& server, const MailUser& user);

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// A small message with LF line ends.
std::string message(const std::string& subject, const std::string& body = "text\n");

// Drops each message into a folder of the user's (a failure fails the test).
void deliverAll(const DovecotServer& server, const MailUser& user,
                const std::vector<std::string>& messages, const std::string& folder = "INBOX");

// A file of tests/fixtures/receive, as stored.
std::string fixture(const std::string& name);

// The text with its carriage returns dropped, as a Maildir keeps it.
std::string withLineFeeds(std::string text);

// How many times piece stands in text (overlapping places count).
std::size_t countOf(const std::string& text, const std::string& piece);

}  // namespace vandra::test
