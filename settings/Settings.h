// Settings: every value that steers one cycle of the program, with its default.
//
// One instance lives for the run. reset() restores every default at the start
// of a cycle (and once after the last), except readConfig, which carries over
// from the previous cycle, and the web-mail labels, which are set once at
// start-up. The sources then fill it in order: pre-scan and site file, options
// or the CGI request, configuration file; each overwrites the earlier ones.
//
// Types: a SharedString whose empty value means "not given"; int for numbers
// and for flags (0 or 1).
#pragma once

#include <vector>

#include "base/DefaultCharset.h"
#include "base/SharedString.h"
#include "settings/Labels.h"

namespace vandra {

class Settings {
public:
    static constexpr int kNoLimit = 2147483647;
    // "-mail"/"MAIL" put this into user and password: it selects the receive
    // driver and satisfies its password check for a local file.
    static constexpr const char* kLocalFiller = "local";
    // The site and configuration file, read from the working directory.
    static constexpr const char* kSiteFileName = "vandra.txt";
    // The web mail's folder of saved attachments, below the CGI directory.
    static constexpr const char* kWebFolderName = "vandra.tmp";

    void reset();

    // Servers and connections
    SharedString smtpHost{"localhost"};
    SharedString pop3Host{"localhost"};
    SharedString imapHost{"localhost"};
    SharedString nntpHost{"localhost"};
    SharedString dnsServer{"localhost"};
    SharedString ldapHost{"localhost"};
    SharedString smtpPort{"25"};
    SharedString pop3Port{"110"};
    SharedString imapPort{"143"};
    SharedString nntpPort{"119"};
    SharedString ldapPort{"389"};
    SharedString firewall;
    SharedString proxyHost;
    SharedString proxyPort;
    SharedString nameServer{"localhost"};
    int mxMode = 0;
    SharedString mxHost;
    int mxPreference = -1;
    int probe = 0;
    SharedString domain;
    SharedString relayHost;
    SharedString certificate;
    int securityLevel = 0;
    int useSsl = 0;
    // The ports a "-port:" or a port keyword named (OptionTable::GivenPort);
    // the implicit-TLS defaults never replace them.
    int givenPorts = 0;
    int useTls = 0;
    int retries = 0;

    // The send queue: its folder ("-queue:") and whether to send what it holds ("-flush").
    SharedString queueDirectory;
    int flushQueue = 0;

    // The message being sent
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
    int importance = 0;  // 1 high, 2 low, 3 normal, 0 no header
    SharedString extraHeader;
    SharedString header;
    // DKIM signing: the PEM private key, the selector, and the signing domain
    // (empty: the From address's).
    SharedString dkimKeyFile;
    SharedString dkimSelector;
    SharedString dkimDomain;
    SharedString mimeType{"text/plain"};
    SharedString charset{kDefaultCharset};
    int charsetGiven = 0;  // "-charset:" or CHARSET: charset names all text
    int html = 0;
    int alternative = 0;
    SharedString alternativeFile;
    SharedString alternativeText;
    int inlineAttachments = 0;
    int binary = 0;
    int textMode = 0;
    int uuencode = 0;
    int eightBit = 0;
    int quotedPrintable = 1;
    int useMime = 1;
    int raw = 0;
    int messageId = 0;
    int gmt = 0;
    int hide = 0;
    int limit = 0;
    int dsn = 0;
    int mdn = 0;
    int receipt = 0;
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
    int verify = 0;
    int noMessage = 0;
    SharedString etrnDomain;
    int importBatch = 0;
    int headersInText = 0;
    int newsMode = 0;
    int imapMode = 0;
    int ignoreRefused = 0;
    int noArchive = 0;
    int remove = 0;
    int undelete = 0;
    int removeLists = 0;
    SharedString removeFile;

    // Receiving
    SharedString user;
    SharedString password;
    // A command whose first output line is the password ("-passcmd:").
    SharedString passwordCommand;
    // The OAuth login mechanism ("-sasl:"): "oauthbearer" or "xoauth2".
    SharedString saslMechanism;
    SharedString mailbox{"INBOX"};
    SharedString moveTo;
    SharedString copyTo;
    SharedString createFolder;
    SharedString deleteFolder;
    SharedString listPattern;
    SharedString sort;
    SharedString search;
    int firstMessage = 1;
    int lastMessage = kNoLimit;  // compared without sign: -1 means no limit
    int extract = 0;
    SharedString extractPath;
    int attachments = 1;
    SharedString exec;
    SharedString filter;
    SharedString part;
    SharedString encoding;
    SharedString listServer;
    SharedString fileServer;
    SharedString owner;
    SharedString harvestFile;
    // The two message filters carry each other's names: fromPattern holds
    // "-pat:" / "-nopat:", the wildcard pattern the subject must (or, negated,
    // must not) match; subjectPattern holds "-spat:" / "-nospat:", the one
    // for the sender's address.
    SharedString fromPattern;
    int fromPatternNegated = 0;
    SharedString subjectPattern;
    int subjectPatternNegated = 0;
    int browse = 0;
    int purge = 0;
    int unique = 0;
    int uid = 0;
    int showSize = 0;
    int dh = 0;
    int priv = 0;
    int openList = 0;
    int manual = 0;
    int bodyStructure = 0;
    int xit = 0;
    int idle = 0;
    int preauth = 0;
    SharedString masq;
    SharedString sep;

    // Web-mail front end
    int cgi = 0;
    int reply = 0;
    int forward = 0;
    int post = 0;
    int get = 0;
    int upload = 0;
    int auth = 0;
    int logout = 0;
    SharedString scriptPath{"/cgi-bin/vandra"};
    SharedString font;
    SharedString title;
    SharedString trailer;
    SharedString background;
    SharedString textColour;
    SharedString bgColour;
    SharedString cgiQuery;
    SharedString cgiCommand;
    SharedString dispositionTo;
    SharedString quotedBody;
    SharedString importanceText;
    int processedCount = 0;
    int listChanged = 0;
    // The web mail's message list: the page ("-page:"), the order and the
    // search words of its forms ("-order:", "-find:"), the message a view
    // link names by UID ("-msguid:"); the site's page size (PAGESIZE, 0 for
    // all on one page) and stylesheet (STYLESHEET).
    int listPage = 1;
    SharedString listOrder;
    SharedString listFind;
    SharedString viewUid;
    int pageSize = 50;
    SharedString styleSheet{"/webmail/vandra.css"};

    // Utilities and directory lookup
    int encodeBase64 = 0;
    int decodeBase64 = 0;
    int encodeQp = 0;
    int decodeQp = 0;
    int encodeUue = 0;
    int decodeUue = 0;
    int wrap = 72;
    int rawSocket = 0;
    int sap = 0;
    int noop = 0;
    SharedString ldapBase;
    SharedString ldapAttribute{"mail"};
    SharedString ldapSearch;
    int ldapAsDns = 0;
    int hash = 0;

    // Run control
    int readConfig = 0;  // survives reset
    SharedString meterFile;
    SharedString logFile;
    SharedString connectCommand;
    SharedString disconnectCommand;
    SharedString dialer;
    int repeatSeconds = 0;
    int verbose = 0;
    int quiet = 0;

    // Web-mail label texts; survive reset.
    Labels labels;
};

}  // namespace vandra
