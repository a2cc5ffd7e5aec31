// FormPost: the fields that the web-mail forms post, turned into settings.
//
// With "-upload" the body is multipart/form-data (MultipartReader): the
// header block is ended first ("\r\n"; with "-auth" the Basic credentials
// are taken before, since a refusal is a header of its own), then the fields
// vandra_html, vandra_subject, vandra_from, vandra_replyto,
// vandra_to, vandra_news, vandra_cc, vandra_bcc, vandra_host, vandra_user,
// vandra_pass and vandra_data set their settings when present (also to an
// empty value). An uploaded file is attached to the current sender, or with
// vandra_inline appended to the message text after an empty line, line by
// line with "\r\n".
//
// With "-post" alone the body is URL-encoded ('+' a blank, "%XX" a byte, '&'
// ends a field, so an encoded '&' does not; a '%' without two hexadecimal
// digits within the body stays as it is): vandra_news, vandra_html switch
// on; vandra_mbox, vandra_move, vandra_copy, vandra_create, vandra_delete,
// vandra_host and the address, subject and credential fields set their
// settings, vandra_token the form token, vandra_uid (IMAP) and vandra_uidl
// (POP3) the message the form names; the list page's vandra_check (one per
// checked message), vandra_action and vandra_target its action, vandra_sort,
// vandra_dir and vandra_find its order and search (see ListOrder);
// vandra_data is appended to the
// message text with "\r\n"; other vandra_ fields are ignored; any other field
// is appended to the message text whole ("name=value" and "\r\n").
//
// A body with the field vandra_verbose (either kind) is refused as the
// option table refuses "-v" in a web request: "Status: 403 Forbidden" and a
// short page end the response, and the session is marked refused, so that
// nothing is read, fetched or sent.
//
// Either body is read only up to CONTENT_LENGTH (absent: 0). Values bound
// for header lines (subject, addresses) are kept on one line: CR and LF
// become blanks. Without "-upload" and "-post" nothing is read.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandra {

class Clients;
class Settings;
class WebMailSession;

void readFormPost(Settings& settings, Clients& clients, std::istream& in, std::ostream& out,
                  std::ostream& err);

// The value of the first field (from the front of the list) whose name, case
// ignored, is name.
std::optional<std::string> findFormField(const std::vector<std::string>& fields,
                                         std::string_view name);

// The fields of a URL-encoded body, decoded, in their order.
std::vector<std::string> readUrlEncodedBody(std::istream& in, long long length);

}  // namespace vandra
