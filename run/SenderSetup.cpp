#include "run/SenderSetup.h"

namespace vandra {

void handToSender(const CompositionSettings& message, const ServerSettings& servers, int verbose,
                  MessageSender& sender) {
    sender.useSsl = servers.useSsl;
    sender.useTls = servers.useTls;
    sender.preamble = servers.firewall;
    sender.verbose = verbose;
    sender.messageId = message.messageId;
    sender.raw = message.raw;
    sender.mime = message.useMime;
    sender.quotedPrintable = message.quotedPrintable;
    sender.eightBit = message.eightBit;
    sender.uuencodeBody = message.uuencode;
    sender.setBufferSize(message.bufferSize);
    sender.binaryAttachments = message.binary;
    sender.textAttachments = message.textMode;
    sender.hideRecipients = message.hide;
    sender.setContentType(message.mimeType);
    sender.setCharset(message.charset);
    sender.detectUtf8 = message.charsetGiven ? 0 : 1;
    sender.alternative = message.alternative;
    sender.html = message.html;
    sender.alternativeText = message.alternativeText;
    sender.recipientLimit = message.limit;
    sender.importance = static_cast<int>(message.importance);
    sender.deliveryReceipt = message.dsn;
    sender.readReceipt = message.mdn;
    sender.setOrganization(message.organization);
    sender.setSensitivity(message.sensitivity);
    sender.inlineAttachments = message.inlineAttachments;
    sender.gmtDate = message.gmt;
    sender.customHeader = message.extraHeader;
}

}  // namespace vandra
