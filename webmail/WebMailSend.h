// WebMailSend: sending the reply, forward or compose form of the web mail.
//
// The web mail sends only for a request whose credentials the site's mail
// server accepts, so that it is no open relay: when the SMTP server offers
// AUTH the send driver logs in with the request's user and password (a
// refusal sends nothing); otherwise the credentials must log in to the
// reading server (POP3, or IMAP in IMAP mode) first. A request without
// credentials, with an upload cut short, or without a body is answered with
// its failure and sends nothing.
//
// The response header block is ended (after the Basic credentials with
// "-auth", taken by the form-post reader) and the send driver runs with its
// report held back: a sent mail is answered with 303 to the list, a failure
// (or a send traced with "-v") with a page that shows the report lines, for
// a reply or forward as plain text after the result page head that returns
// the browser to the mailbox. The site's page header is not part of the sent
// message.
//
// Result: the send driver's exit code, or 1 for a refusal (the reason on
// standard error and on the page).
#pragma once

#include <iosfwd>

#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

int runWebMailSend(const Settings& settings, Clients& clients, std::ostream& out,
                   std::ostream& err);

}  // namespace vandra
