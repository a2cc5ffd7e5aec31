// Settings: every value that steers one cycle of the program, with its default.
//
// One instance lives for the run, made of five groups by concern: the
// servers and connections (ServerSettings), the message sent
// (CompositionSettings), receiving (ReceiveSettings), the web mail
// (WebMailSettings) and the run itself (RunSettings). They are public bases,
// so every field reads as settings.smtpHost, and a part of the program that
// needs one concern can be handed that group alone.
//
// reset() restores every default at the start of a cycle (and once after
// the last), except readConfig, which carries over from the previous cycle,
// and the web-mail labels, which are set once at start-up. The sources then
// fill it in order: pre-scan and site file, options or the CGI request,
// configuration file, .netrc and the password command; each overwrites the
// earlier ones. The drivers get it as const: what they learn during a run
// (a viewed message's headers, the list server's recipients, the clients in
// use) is kept in types of their own.
#pragma once

#include "settings/CompositionSettings.h"
#include "settings/ReceiveSettings.h"
#include "settings/RunSettings.h"
#include "settings/ServerSettings.h"
#include "settings/WebMailSettings.h"

namespace vandra {

class Settings : public ServerSettings,
                 public CompositionSettings,
                 public ReceiveSettings,
                 public WebMailSettings,
                 public RunSettings {
public:
    static constexpr int kNoLimit = ReceiveSettings::kNoLimit;
    // "-mail"/"MAIL" put this into user and password: it selects the receive
    // driver and satisfies its password check for a local file.
    static constexpr const char* kLocalFiller = "local";
    // The site and configuration file, read from the working directory.
    static constexpr const char* kSiteFileName = "vandra.txt";
    // The web mail's folder of saved attachments, below the CGI directory.
    static constexpr const char* kWebFolderName = "vandra.tmp";

    void reset();

    // What a mode switch ("-imap", "-news", "-mail" and their keywords) says
    // in the settings; the source moves the clients with it (Clients::useImap, ...).
    void useImapMode() { imapMode = true; }
    void useNewsMode() {
        newsMode = true;
        quotedPrintable = 0;
    }
    // A local file needs no login: the filler user and password, and preauth.
    void useLocalFileMode() {
        user = password = kLocalFiller;
        preauth = 1;
    }
    void usePop3AndSmtpMode() { imapMode = false; }
};

}  // namespace vandra
