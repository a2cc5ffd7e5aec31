// SmtpAddressForm: the form in which the addresses of one message go to an
// SMTP server, decided before the message's first command.
//
// A server that offers SMTPUTF8 (RFC 6531) takes addresses beyond ASCII as
// they are, in UTF-8; a message that holds one then says SMTPUTF8 in its
// MAIL FROM (utf8), and its header text may be UTF-8 too (RFC 6532). A
// server without SMTPUTF8 gets every domain beyond ASCII as its A-labels
// (IdnAddress), in the envelope and in the headers (asciiDomains); a local
// part beyond ASCII has no ASCII form, so such a message cannot go there.
//
// check takes one bare address of the message (envelope sender, recipient,
// or the address of a header mailbox) and gives the form to send in out;
// false, with the reason in why, for an address this server cannot take (a
// local part beyond ASCII without SMTPUTF8, a domain without A-labels, text
// that is not UTF-8). Every address is checked before anything is sent, so a
// refused one sends nothing at all.
#pragma once

#include <string>

#include "base/SharedString.h"

namespace vandra {

class SmtpAddressForm {
public:
    explicit SmtpAddressForm(bool serverTakesUtf8 = false) : serverTakesUtf8_(serverTakesUtf8) {}

    bool check(const SharedString& address, SharedString& out, std::string& why);

    bool utf8() const { return utf8_; }
    bool asciiDomains() const { return !serverTakesUtf8_; }

private:
    bool serverTakesUtf8_;
    bool utf8_ = false;
};

}  // namespace vandra
