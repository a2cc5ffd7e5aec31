// WebMailSettings: the web mail's request and pages: the action asked for,
// the site's page keys and labels, and the state of the page being written.
//
// Types: a SharedString whose empty value means "not given"; bool for a
// switch; int for a number.
#pragma once

#include "base/SharedString.h"
#include "settings/Labels.h"

namespace vandra {

struct WebMailSettings {
    bool cgi = false;
    bool reply = false;
    bool forward = false;
    bool post = false;
    bool get = false;
    bool upload = false;
    bool auth = false;
    bool logout = false;
    SharedString scriptPath{"/cgi-bin/vandra"};
    SharedString font;
    SharedString title;
    SharedString trailer;
    SharedString background;
    SharedString textColour;
    SharedString bgColour;
    SharedString cgiQuery;
    SharedString cgiCommand;
    // The page's message: its receipt address, quoted text and importance,
    // and the count of messages listed (the web mail driver fills them in
    // its own copy of the settings; a receive run keeps them in its
    // MessageView and never here). listChanged is no longer used: the list
    // server keeps its list's state in ListRecipients.
    SharedString dispositionTo;
    SharedString quotedBody;
    SharedString importanceText;
    int processedCount = 0;
    bool listChanged = false;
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

    // Web-mail label texts; survive reset.
    Labels labels;
};

}  // namespace vandra
