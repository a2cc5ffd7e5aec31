/*
 * Keeps request state in one shared static object, which start() empties through release() before
 * refilling.
 */
#include "webmail/WebMailSession.h"

#include <cstdio>

namespace vandra {

WebMailSession& WebMailSession::current() {
    static WebMailSession session;
    return session;
}

void WebMailSession::start(const SharedString& directory) {
    release();
    cgiDirectory = directory;
    contentType = "text/html";
    location = SharedString();
}

void WebMailSession::release() {
    // List order matters: a folder can go only after its files; failed removals are ignored.
    for (const std::string& file : uploadedFiles) std::remove(file.c_str());
    uploadedFiles.clear();
    fields.clear();
    refused = false;
    uploadIncomplete = false;
}

}  // namespace vandra
