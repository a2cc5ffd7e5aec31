// The send driver: one outgoing operation of a cycle through the current sender.
//
// Checks that there is a sender, recipients and a body (messages "Missing from
// address", "Invalid email address: '...'", "Missing to address", "Missing data
// file: ..."), takes the body from "-msg:", "-file:" (any bytes) or standard
// input, finds the server (in MX mode the recipient domain's exchanger, asked
// of the DNS server and of the servers it refers to, or an address literal),
// opens the sender with 1 + retries attempts per server (in MX mode the next
// exchanger after one that failed), logs in when a user is set, then runs ETRN
// or sends the message count times with sendWithReport (a batch, "-import"
// or "-t", through MessageBatch: it fails when nothing was sent or a send
// failed), and cleans up ("-rm", "-rmlist"). An ETRN that the server does
// not offer or refuses (458, 459) fails: "Could not request a queue run for
// <domain>: " and the reason or the server's line.
//
// Returns the cycle's exit code: 0 when the operation completed, 1 on any
// failure (one line on standard error; two for a failed send, and for a
// connection that failed because TLS could not be had: "Status: " and the
// reason). A value bound for a command line (addresses, the ETRN domain, user
// name, password) that holds CR, LF or NUL is refused before anything is sent.
// A count below 1, and attachments without MIME (which could not be
// written), are refused before anything is sent. A message file that cannot
// be read is a failure ("Could not read data
// file: ..."), never an empty body. A failure leaves the attached files where
// they are and empties the sender's attachment lists, so a repeated cycle
// does not attach them twice.
//
// Limits: a line of standard input is taken in pieces of at most 1048575
// characters (a CR before its LF is dropped); the body (text and file
// together) must stay below 2 GiB. More than 1 + retries attempts per server
// are never made, also when retries is negative (then: one).
// Referrals to other DNS servers are followed at most kReferralLimit times and
// never back to a server already asked.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

inline constexpr int kStdinLineLimit = 1048575;

int runSend(const Settings& settings, Clients& clients);

// Reads text lines to the end of a stream: every line (or piece of an
// over-long one) followed by CR LF; a CR before a LF is dropped.
void appendTextLines(std::istream& in, std::string& text);

// An address literal in MX mode: more than two dots and no letter.
bool isAddressLiteral(std::string_view domain);

}  // namespace vandra
