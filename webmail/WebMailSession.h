// WebMailSession: what the steps of one web-mail request share.
//
// The request decoder fills the CGI directory (the root of every file the web
// mail reads or writes) and the response header values; the form-post reader
// adds the multipart field list and the uploaded files; the drivers read
// them. release() removes the uploaded files that are still there (sending
// removes them itself after success) and forgets everything; it runs at the
// end of the run, also after a failure.
//
// Limits of a request: a multipart body (an upload) may hold kMaxUploadBody
// bytes, a URL-encoded form kMaxFormBody; a larger request is refused with
// "Status: 413" before any of it is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/SharedString.h"
#include "webmail/SiteKey.h"

namespace vandra {

class WebMailSession {
public:
    static constexpr const char* kPageType = "text/html; charset=utf-8";
    static constexpr long long kMaxUploadBody = 64LL * 1024 * 1024;
    static constexpr long long kMaxFormBody = 1024LL * 1024;

    // The one session of the running program.
    static WebMailSession& current();

    // Starts a request: a fresh session with the given CGI directory.
    void start(const SharedString& directory);
    // Removes the uploaded files and empties the session.
    void release();

    // The CGI directory followed by the path separator.
    SharedString filePrefix() const { return cgiDirectory + "/"; }
    // A name from the request inside the CGI directory.
    SharedString inDirectory(const SharedString& name) const { return filePrefix() + name; }

    SharedString cgiDirectory;
    SharedString contentType{kPageType};
    SharedString location;
    // The fields of a multipart body, "name=value", the last field first.
    std::vector<std::string> fields;
    // The response was written already (a refused Basic authentication).
    bool refused = false;
    // An uploaded file was cut short: nothing may be sent.
    bool uploadIncomplete = false;
    // Files and folders written by the upload reader, files first.
    std::vector<std::string> uploadedFiles;

    // The form token and the message's IMAP UID or POP3 unique id that the
    // post carried (empty: none).
    std::string formToken;
    std::string messageUid;
    std::string messageUniqueId;
    // The list page's form: the action on its checked messages ("delete",
    // "undelete", "move", "read", "unread"; empty: none), their UIDs (IMAP)
    // or unique ids (POP3), and the folder a move goes to.
    std::string listAction;
    std::vector<std::string> checkedIds;
    SharedString moveTarget;
    // The sort or search form was posted: the answer is the list it asks for.
    bool listForm = false;
    // A password login posted from the login form.
    bool loginPost = false;
    // What the login cookie gave: nothing, credentials, or a cookie that was
    // forged, changed or expired.
    enum class Cookie { none, opened, refused };
    Cookie cookie = Cookie::none;

    // The site key of the CGI directory, made at first use; nullptr (the
    // reason on standard error, once) when it cannot be read or made.
    const SiteKey* siteKey();

private:
    std::optional<SiteKey> key_;
    bool keyTried_ = false;
};

}  // namespace vandra
