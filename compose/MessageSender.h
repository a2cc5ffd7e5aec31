// MessageSender: the base of the outgoing clients (SMTP, NNTP, IMAP append).
//
// Holds the composition settings of a run and the lists of files to attach,
// opens the server connection over a list of hosts, reads one reply line, and
// writes the message: recipient lines, the header block and the body.
// Protocol classes wrap open/sendWith*/readReply with their own commands.
//
// Results follow base/Status.h. addAttachment/addRelated return 0 for a file
// that does not exist (the caller warns), 1 when it was queued.
#pragma once

#include <string>
#include <vector>

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "net/Connection.h"

namespace vandra {

class MessageSender : public Connection {
public:
    static constexpr int kDefaultBufferSize = 4096;
    static constexpr int kStatusSize = 1024;

    MessageSender();
    ~MessageSender() override;

    int closeSession() override;

    virtual int open(const SharedString& hosts, const SharedString& service);
    virtual int login(const SharedString& user, const SharedString& password) = 0;
    virtual int progress(int percent);
    virtual int quit();
    virtual int readReply();

    void setContentType(const SharedString& value);
    void setCharset(const SharedString& value);
    void setOrganization(const SharedString& value);
    void setSensitivity(const SharedString& value);
    void setBufferSize(int size);

    int addAttachment(const SharedString& path);
    int addRelated(const SharedString& path, const SharedString& id);
    void clearAttachments(bool deleteFiles);

    // Files to attach, inline objects and their "cid:" ids or locations.
    PointerQueue<SharedString> attachments;
    PointerQueue<SharedString> relatedFiles;
    PointerQueue<SharedString> relatedIds;

    int verbose = 0;
    int recipientLimit = 2147483647;
    int useSsl = 0;
    int useTls = 0;
    SharedString preamble;
    std::vector<char> workBuffer;
    int raw = 0;
    int uuencodeBody = 0;
    int mime = 1;
    int quotedPrintable = 1;
    int eightBit = 0;
    int binaryAttachments = 0;
    int bufferSize = kDefaultBufferSize;
    int newsMode = 0;
    int noDotTerminator = 0;
    int hideRecipients = 0;
    int html = 0;
    int alternative = 0;
    int importance = 0;
    int deliveryReceipt = 0;
    int readReceipt = 0;
    int inlineAttachments = 0;
    int messageId = 0;
    int gmtDate = 0;
    int textAttachments = 0;
    int bytesSent = 0;
    int progressDone = 0;
    int progressTotal = 0;
    std::string status;
    SharedString hosts;
    SharedString service;
    SharedString contentType{"text/plain"};
    SharedString charset{"us-ascii"};
    SharedString organization;
    SharedString sensitivity;
    SharedString customHeader;
    SharedString alternativeText;
};

}  // namespace vandra
