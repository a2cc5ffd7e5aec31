/*
 * Reads the body of a posted form and spreads its fields over the settings, the current sender and
 * the session. readFormPost picks one of two paths: a multipart body is read whole and its fields
 * are looked up by name, while a URL-encoded body is split into fields that are applied one by one
 * in their order. On both paths the whole field list is searched for the forbidden trace field
 * before any field takes effect. A refusal marks the session and returns early, so the cookie step
 * at the end is reached only by requests that were not refused.
 */
#include "webmail/FormPost.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

#include "base/Text.h"
#include "run/Clients.h"
#include "settings/Settings.h"
#include "webmail/BasicAuth.h"
#include "webmail/FormToken.h"
#include "webmail/HtmlText.h"
#include "webmail/ListOrder.h"
#include "webmail/MultipartReader.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailSession.h"

namespace vandra {

namespace {

constexpr std::size_t kNameLimit = 1023;
constexpr std::size_t kInlineLine = 1023;
constexpr std::size_t kMaxChecked = 100000;
// The trace switch that the forms once had.
constexpr const char* kTraceField = "vandra_verbose";

// An absent, negative or non-numeric length counts as 0, so no body is read then.
long long contentLength() {
    const char* value = std::getenv("CONTENT_LENGTH");
    const long long length = value != nullptr ? std::atoll(value) : 0;
    return length > 0 ? length : 0;
}

bool nameIs(std::string_view name, const char* expected) {
    // strcasecmp needs a terminated string, which a view into a longer field does not give; hence
    // the copy.
    return strcasecmp(std::string(name).c_str(), expected) == 0;
}

// Whether a field of that name (case ignored) is there, with a value or without.
bool namesField(const std::vector<std::string>& fields, const char* name) {
    return std::any_of(fields.begin(), fields.end(), [&](const std::string& text) {
        // Without a '=', find gives npos, min turns that into kNameLimit, and the whole text up to
        // that limit is the name. This catches a bare "vandra_verbose", which findFormField would
        // skip.
        return nameIs(std::string_view(text).substr(0, std::min(text.find('='), kNameLimit)), name);
    });
}

void switchToNews(Settings& s, Clients& clients) {
    // Attachments go to whatever currentSender points at, so this has to run before one is added.
    s.newsMode = 1;
    clients.currentSender = &clients.nntpSender;
}

void setAllHosts(Settings& s, const SharedString& host) {
    s.imapHost = s.pop3Host = s.smtpHost = s.nntpHost = host;
}

// The text fields both kinds of body share; false for another name.
bool setTextField(Settings& s, std::string_view name, const SharedString& value) {
    struct Entry {
        const char* name;
        SharedString Settings::*field;
        bool header;
    };
    // The flag marks values that end up in header lines: they pass through oneLine, since a line
    // end in them could start a header of its own. User name and password are stored unchanged.
    static constexpr Entry kFields[] = {
        {"vandra_from", &Settings::from, true},  {"vandra_replyto", &Settings::replyTo, true},
        {"vandra_to", &Settings::to, true},      {"vandra_cc", &Settings::cc, true},
        {"vandra_bcc", &Settings::bcc, true},    {"vandra_subject", &Settings::subject, true},
        {"vandra_user", &Settings::user, false}, {"vandra_pass", &Settings::password, false},
    };
    for (const Entry& entry : kFields) {
        if (nameIs(name, entry.name)) {
            s.*entry.field = entry.header ? oneLine(value) : value;
            return true;
        }
    }
    return false;
}

void appendInline(Settings& s, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text = s.messageText.str() + "\r\n\r\n";
    std::string line;
    while (std::getline(file, line)) {
        // getline takes off only the '\n'. The '\r' of a CR LF file goes here, so that the "\r\n"
        // added below does not double it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A longer line goes on in pieces: nothing of the file is lost.
        for (std::size_t at = 0; at == 0 || at < line.size(); at += kInlineLine) {
            // A line of 2500 characters goes out as 1023, 1023 and 454. The test at == 0 lets an
            // empty line through once, so blank lines of the file survive.
            text += line.substr(at, kInlineLine);
            text += "\r\n";
        }
    }
    s.messageText = SharedString(text);
}

// A field the web request may not set, as the option table refuses "-v":
// the protocol trace would write the servers' lines into the page. The
// whole response is written here (the header lines so far stay), and
// nothing is read, fetched or sent.
void refuseField(Settings& s, WebMailSession& session, std::string_view name, std::ostream& out,
                 std::ostream& err) {
    err << "Refused web request field: " << name << std::endl;
    out << "Status: 403 Forbidden\r\n\r\n<html><head><title>403 Forbidden</title></head><body>"
           "<p>This request names an option that only the site may set.</p></body></html>\n"
        << std::flush;
    // readFormPost returns right after this call, so no field of the refused body has been
    // applied; the addresses already in webUrls are cleared here.
    session.refused = true;
    s.webUrls.clear();
}

void applyMultipartFields(Settings& s, Clients& clients, const std::vector<std::string>& fields,
                          const std::vector<std::string>& uploadedFiles, std::ostream& err) {
    // The first field of a name wins, and a field without '=' counts as absent. "vandra_html="
    // with an empty value still switches HTML on.
    const auto field = [&](const char* name) { return findFormField(fields, name); };
    if (field("vandra_html")) s.html = 1;
    // Each name here must also stand in the table of setTextField, whose result is not looked at;
    // a name missing there would be dropped without a word.
    for (const char* name : {"vandra_subject", "vandra_from", "vandra_replyto", "vandra_to",
                             "vandra_cc", "vandra_bcc", "vandra_user", "vandra_pass"}) {
        if (const auto value = field(name)) setTextField(s, name, SharedString(*value));
    }
    // This comes before the file is handled, so that an attachment of a news post goes to the news
    // sender.
    if (field("vandra_news")) switchToNews(s, clients);
    if (const auto host = field("vandra_host")) setAllHosts(s, SharedString(*host));
    // The text replaces the old one here, and must do so before appendInline adds the file after
    // it.
    if (const auto data = field("vandra_data")) s.messageText = SharedString(*data);
    const auto path = field("vandra_filename");
    // A plain field may carry any text under the upload reader's field name:
    // only a file that reader wrote for this request is attached or inlined.
    if (path &&
        std::find(uploadedFiles.begin(), uploadedFiles.end(), *path) == uploadedFiles.end()) {
        err << "Refused: the field vandra_filename names no file uploaded with this post"
            << std::endl;
    } else if (path) {
        // Without vandra_inline, or when the file is no longer there, the path goes to the sender
        // instead.
        if (field("vandra_inline") && std::filesystem::exists(*path)) {
            appendInline(s, *path);
        } else {
            clients.currentSender->addAttachment(SharedString(*path));
        }
    }
}

void applyUrlEncodedField(Settings& s, Clients& clients, WebMailSession& session,
                          const std::string& text) {
    const std::size_t equals = text.find('=');
    // A name is compared by its first 1023 characters at most; a field without '=' is all name and
    // has an empty value.
    const std::string_view name = std::string_view(text).substr(0, std::min(equals, kNameLimit));
    const SharedString value(equals == std::string::npos
                                 ? std::string_view()
                                 : std::string_view(text).substr(equals + 1));
    if (nameIs(name, "vandra_news")) {
        switchToNews(s, clients);
    } else if (nameIs(name, "vandra_html")) {
        s.html = 1;
    } else if (nameIs(name, "vandra_mbox")) {
        // The folder bar's and the search form's choice: that folder's list.
        s.mailbox = value;
        // Another folder, sort key or search gives another list, so the old page number would
        // point at unrelated messages. A change of direction alone keeps the page.
        s.listPage = 1;
        session.listForm = true;
    } else if (nameIs(name, "vandra_move")) {
        s.moveTo = value;
    } else if (nameIs(name, "vandra_copy")) {
        s.copyTo = value;
    } else if (nameIs(name, "vandra_create")) {
        s.createFolder = value;
    } else if (nameIs(name, "vandra_delete")) {
        s.deleteFolder = value;
    } else if (nameIs(name, "vandra_host")) {
        setAllHosts(s, value);
    } else if (nameIs(name, "vandra_token")) {
        session.formToken = value.str();
    } else if (nameIs(name, "vandra_uid")) {
        session.messageUid = value.str();
    } else if (nameIs(name, "vandra_uidl")) {
        session.messageUniqueId = value.str();
    } else if (nameIs(name, "vandra_check")) {
        // A list holds at most one box per message of the folder.
        if (session.checkedIds.size() < kMaxChecked) session.checkedIds.push_back(value.str());
    } else if (nameIs(name, "vandra_action")) {
        session.listAction = value.str();
    } else if (nameIs(name, "vandra_target")) {
        session.moveTarget = value;
    } else if (nameIs(name, "vandra_sort")) {
        // The direction in force is carried over to the new key, and vandra_dir below carries the
        // key over in turn. A post with both fields therefore keeps both choices, whichever comes
        // first.
        const bool down = ListOrder(s.listOrder.view()).descending();
        s.listOrder = SharedString(ListOrder(value.view(), down ? "down" : "up").text());
        s.listPage = 1;
        session.listForm = true;
    } else if (nameIs(name, "vandra_dir")) {
        const ListOrder order(s.listOrder.view());
        s.listOrder = SharedString(ListOrder(order.keyName(), value.view()).text());
        session.listForm = true;
    } else if (nameIs(name, "vandra_find")) {
        s.listFind = SharedString(ListOrder::cleanFind(value.view()));
        s.listPage = 1;
        session.listForm = true;
    } else if (nameIs(name, "vandra_pass")) {
        // Only the login form posts a password; every later request carries
        // the sealed cookie instead.
        s.password = value;
        // The table of setTextField also holds vandra_pass. This branch must stay ahead of that
        // call, or the password would be stored without the session learning that this is a login.
        session.loginPost = true;
    } else if (setTextField(s, name, value)) {
    } else if (nameIs(name, "vandra_data")) {
        // The branch above has an empty body because setTextField in its condition has already
        // stored the value. Several vandra_data fields add up, one after the other, unlike in a
        // multipart post.
        s.messageText += value;
        s.messageText += "\r\n";
    } else if (strncasecmp(text.c_str(), "vandra_", 7) == 0) {
    } else {
        // Unknown names that begin with "vandra_" were swallowed by the empty branch above, so
        // only foreign fields reach the message text.
        s.messageText += SharedString(text);
        s.messageText += "\r\n";
    }
}

}  // namespace

std::optional<std::string> findFormField(const std::vector<std::string>& fields,
                                         std::string_view name) {
    for (const std::string& text : fields) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view fieldName =
            std::string_view(text).substr(0, std::min(equals, kNameLimit));
        // The sizes are compared first, so strncasecmp stays inside both texts and a mere prefix
        // such as "vandra_to" does not match "vandra_token".
        if (fieldName.size() == name.size() &&
            strncasecmp(fieldName.data(), name.data(), name.size()) == 0) {
            return text.substr(equals + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> readUrlEncodedBody(std::istream& in, long long length) {
    std::string body(static_cast<std::size_t>(std::max(length, 0LL)), '\0');
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
    // A stream that ends early leaves fewer bytes than announced; without this cut the rest would
    // be read as NUL characters.
    body.resize(static_cast<std::size_t>(in.gcount()));

    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // Fields are split on the raw character in the same pass that decodes, so a '&' that comes
        // out of "%26" lands in the field's value.
        if (c == '&') {
            fields.push_back(field);
            field.clear();
        } else if (c == '+') {
            field += ' ';
        } else if (c == '%' && i + 2 < body.size() && Text::hexValue(body[i + 1]) >= 0 &&
                   Text::hexValue(body[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The index then moves by 2, and the loop's
            // own step passes the last digit.
            field +=
                static_cast<char>(Text::hexValue(body[i + 1]) * 16 + Text::hexValue(body[i + 2]));
            i += 2;
        } else {
            field += c;
        }
    }
    // A body that is not empty always ends with one more field, even an empty one: "a=1&" gives
    // "a=1" and "". An empty body gives none.
    if (!field.empty() || !body.empty()) fields.push_back(field);
    return fields;
}

void readFormPost(Settings& settings, Clients& clients, std::istream& in, std::ostream& out,
                  std::ostream& err) {
    WebMailSession& session = WebMailSession::current();
    if (settings.upload) {
        // This stands before the multipart reader is made, because a refusal needs the header
        // block still open.
        if (settings.auth && !checkBasicAuth(settings, out)) {
            session.refused = true;
            return;
        }
        // The send ends the header block: a 303 may still follow.
        MultipartReader reader(in, contentLength(), session.cgiDirectory, err);
        session.fields = reader.read();
        session.uploadIncomplete = reader.incomplete();
        // The paths are recorded ahead of the refusal test, so the session knows of the written
        // files even when the post is refused.
        for (const std::string& path : reader.writtenPaths()) session.uploadedFiles.push_back(path);
        err << std::flush;
        if (namesField(session.fields, kTraceField)) {
            refuseField(settings, session, kTraceField, out, err);
            return;
        }
        applyMultipartFields(settings, clients, session.fields, reader.uploadedFiles(), err);
        if (const auto token = findFormField(session.fields, FormToken::kField))
            session.formToken = *token;
    } else if (settings.post) {
        const std::vector<std::string> fields = readUrlEncodedBody(in, contentLength());
        if (namesField(fields, kTraceField)) {
            refuseField(settings, session, kTraceField, out, err);
            return;
        }
        // The order of the body matters: repeated settings keep the last value, and message text
        // is put together in the order sent.
        for (const std::string& field : fields) {
            applyUrlEncodedField(settings, clients, session, field);
        }
    }
    WebMailAccess::takeCookie(settings, session);
}

}  // namespace vandra
