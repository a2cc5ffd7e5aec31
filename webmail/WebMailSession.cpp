#include "webmail/WebMailSession.h"

#include <cstdio>
#include <iostream>

namespace vandra {

WebMailSession& WebMailSession::current() {
    static WebMailSession session;
    return session;
}

void WebMailSession::start(const SharedString& directory) {
    release();
    cgiDirectory = directory;
    contentType = kPageType;
    location = SharedString();
    key_.reset();
    keyTried_ = false;
}

const SiteKey* WebMailSession::siteKey() {
    if (!keyTried_) {
        keyTried_ = true;
        std::string why;
        key_ = SiteKey::load(cgiDirectory.str(), why);
        if (!key_) std::cerr << why << std::endl;
    }
    return key_ ? &*key_ : nullptr;
}

void WebMailSession::release() {
    for (const std::string& file : uploadedFiles) std::remove(file.c_str());
    uploadedFiles.clear();
    fields.clear();
    refused = false;
    uploadIncomplete = false;
    formToken.clear();
    messageUid.clear();
    messageUniqueId.clear();
    listAction.clear();
    checkedIds.clear();
    moveTarget = SharedString();
    listForm = false;
    loginPost = false;
    cookie = Cookie::none;
}

}  // namespace vandra
