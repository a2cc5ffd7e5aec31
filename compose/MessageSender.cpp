#include "compose/MessageSender.h"

#include <sys/stat.h>

#include <cstdio>

namespace vandra {

MessageSender::MessageSender() : workBuffer(kDefaultBufferSize) { setTimeout(300); }

MessageSender::~MessageSender() {
    // Only the base's goodbye can run here: the protocol part is already gone.
    MessageSender::closeSession();
    clearAttachments(false);
}

int MessageSender::closeSession() {
    if (isConnected()) quit();
    return close();
}

int MessageSender::open(const SharedString&, const SharedString&) { return -1; }
int MessageSender::progress(int) { return 0; }
int MessageSender::quit() { return 0; }
int MessageSender::readReply() { return -1; }

void MessageSender::setContentType(const SharedString& value) {
    if (!value.empty()) contentType = value;
}

void MessageSender::setCharset(const SharedString& value) {
    if (!value.empty()) charset = value;
}

void MessageSender::setOrganization(const SharedString& value) {
    if (!value.empty()) organization = value;
}

void MessageSender::setSensitivity(const SharedString& value) {
    if (!value.empty()) sensitivity = value;
}

void MessageSender::setBufferSize(int size) {
    if (size < 1) size = 1;
    workBuffer.assign(static_cast<size_t>(size), '\0');
    bufferSize = size;
}

static bool fileExists(const SharedString& path) {
    struct stat info {};
    return ::stat(path.text(), &info) == 0;
}

int MessageSender::addAttachment(const SharedString& path) {
    if (!fileExists(path)) return 0;
    attachments.pushBack(path);
    return 1;
}

int MessageSender::addRelated(const SharedString& path, const SharedString& id) {
    if (!fileExists(path)) return 0;
    relatedFiles.pushBack(path);
    relatedIds.pushBack(id);
    return 1;
}

void MessageSender::clearAttachments(bool deleteFiles) {
    if (deleteFiles) {
        for (const SharedString& path : attachments) std::remove(path.text());
        for (const SharedString& path : relatedFiles) std::remove(path.text());
    }
    attachments.clear();
    relatedFiles.clear();
    relatedIds.clear();
}

}  // namespace vandra
