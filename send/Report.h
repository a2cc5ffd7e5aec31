// sendWithReport: sends one message count times through a sender and reports
// each send on the console.
//
// Every send is the sender's sendWithStrings with the given values (the body
// as its bytes and length, the URL as content base, the envelope sender last;
// empty means the From address). After each success, unless quiet: at verbose
// level exactly 1 the To, Cc, Bcc, From and Subject lines under their labels,
// then "Sent <bytes> bytes [ (with <n> attachments) ]to '<to>' <time>".
// A failed send writes "Could not send:  error= <status>" (the signed
// integer of its Result) and statusLine's text to standard error and stops.
// A count below 1 sends nothing and is a failure (with its own "Could not
// send: " line).
//
// Returns the Result of the last send when every send succeeded (the
// server's answer to the end of data, or what the sender commits at), else
// the first failure.
#pragma once

#include <string>
#include <string_view>

#include "base/Result.h"
#include "base/SharedString.h"
#include "compose/MessageSender.h"
#include "settings/Settings.h"

namespace vandra {

Result sendWithReport(const Settings& settings, MessageSender& sender, const SharedString& from,
                      const SharedString& replyTo, const SharedString& to, const SharedString& cc,
                      const SharedString& bcc, const SharedString& subject,
                      const SharedString& body, int count, const SharedString& envelopeSender,
                      const SharedString& url);

// A server's line as it may be shown on a console: without its line end,
// control characters as "?".
std::string printableLine(std::string_view line);

// "Status: " and the sender's status, then " (at <step>)" when the sender
// names the exchange that failed.
std::string statusLine(const MessageSender& sender);

}  // namespace vandra
