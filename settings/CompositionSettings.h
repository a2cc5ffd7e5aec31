// CompositionSettings: the message a run sends: its addresses, header
// fields, text, encodings, attachment choices and what happens to the files
// after it was sent.
//
// Types: a SharedString whose empty value means "not given"; bool for a
// switch; an enum for a choice; int for a number.
#pragma once

#include <vector>

#include "base/DefaultCharset.h"
#include "base/SharedString.h"

namespace vandra {

// "-high", "-low", "-normal": the Importance header sent, or none. The
// values are the sender's numbers for them.
enum class Importance : int { none = 0, high = 1, low = 2, normal = 3 };

struct CompositionSettings {
    SharedString from;
    SharedString to;
    SharedString givenTo;
    SharedString finalTo;
    SharedString cc;
    SharedString bcc;
    SharedString replyTo;
    SharedString subject{"no subject"};
    SharedString messageText;
    SharedString messageFile;
    SharedString toListFile;
    SharedString ccListFile;
    SharedString bccListFile;
    SharedString organization;
    SharedString sensitivity;
    Importance importance = Importance::none;
    SharedString extraHeader;
    SharedString header;
    // DKIM signing: the PEM private key, the selector, and the signing domain
    // (empty: the From address's).
    SharedString dkimKeyFile;
    SharedString dkimSelector;
    SharedString dkimDomain;
    SharedString mimeType{"text/plain"};
    SharedString charset{kDefaultCharset};
    bool charsetGiven = false;  // "-charset:" or CHARSET: charset names all text
    bool html = false;
    bool alternative = false;
    SharedString alternativeFile;
    SharedString alternativeText;
    bool inlineAttachments = false;
    bool binary = false;
    bool textMode = false;
    bool uuencode = false;
    bool eightBit = false;
    // A number, as "-qp:", "-map_8bit:" and QP give it; 0 is off.
    int quotedPrintable = 1;
    bool useMime = true;
    bool raw = false;
    bool messageId = false;
    bool gmt = false;
    bool hide = false;
    int limit = 0;
    bool dsn = false;
    bool mdn = false;
    bool receipt = false;
    int count = 1;
    int bufferSize = 4096;
    SharedString urlAttachment;
    // Every "-url:" fetch ends after this many seconds, redirections
    // included, and fails for a document larger than this many bytes.
    int urlTimeLimit = 300;
    int urlSizeLimit = 64 * 1024 * 1024;
    // The "-url:" addresses of a web request, fetched only for a send whose
    // login the site's server accepted.
    std::vector<SharedString> webUrls;
    SharedString referer;
    SharedString aliasFile;
    std::vector<SharedString> aliasNames;
    std::vector<SharedString> aliasValues;
    bool verify = false;
    bool noMessage = false;
    SharedString etrnDomain;
    bool importBatch = false;
    bool headersInText = false;
    bool newsMode = false;
    bool imapMode = false;
    bool ignoreRefused = false;
    bool noArchive = false;
    bool remove = false;
    bool undelete = false;
    bool removeLists = false;
    SharedString removeFile;
};

}  // namespace vandra
