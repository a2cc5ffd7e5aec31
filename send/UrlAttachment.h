// UrlAttachment: a document fetched over HTTP or HTTPS and attached to a
// message ("-url:" on the command line and in the web mail).
//
// The document goes into a directory (the extraction directory, or for the
// web mail its own directory; empty: the working directory) under the name
// the address gives: the text after the address's last "|" when it has one
// (the address is cut there), otherwise the file part of the URL's path (from
// its last "/", cut before a "|" and a "?"). Only the last path segment of
// that name is used, so a name from a URL never leaves the directory; an
// empty name, "." or ".." fetches nothing. With verbose on, the split address
// and the local name are shown, and after the fetch the request and response
// headers (the Authorization masked).
//
// The fetch uses the run's user and password as Basic credentials (when the
// user is not empty), its referrer, proxy, client certificate and security
// level, within the run's time and size limits ("-urltime:", "-urlsize:"), and
// reports its progress into the meter file. On success the file is
// added to the sender's attachments and 1 is returned; otherwise one line
// "WARNING: URL '<address>' does not exist! (<HTTP status code>)" goes to the
// error stream, nothing is attached and 0 is returned.
#pragma once

#include <iosfwd>

#include "base/SharedString.h"

namespace vandra {

class MessageSender;
class Settings;

class UrlAttachment {
public:
    // The parts of an address as the local naming sees them.
    struct Target {
        SharedString fetchAddress;  // the address without its "|name"
        SharedString scheme, host, port;
        SharedString filePart;
        SharedString localName;  // directory + "/" + name; empty: no usable name
    };

    static Target target(const SharedString& address, const SharedString& directory);

    // Fetches address into directory and attaches the document to sender.
    static int attach(const SharedString& address, const SharedString& directory,
                      const Settings& settings, MessageSender& sender, std::ostream& out,
                      std::ostream& errors);
};

}  // namespace vandra
