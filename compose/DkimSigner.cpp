/*
 * Builds the DKIM-Signature header field of a message. make checks the selector, domain and key
 * once; signatureField can then be called with a digest whose finish has run, as the body hash is
 * empty before that. It settles the domain, lists the signed fields, writes the field up to an
 * empty b= tag, signs the header text together with that field, and appends the signature. What
 * stands before b= is covered by the signature and must not change after signing.
 */
#include "compose/DkimSigner.h"

#include <openssl/evp.h>

#include <cctype>
#include <vector>

namespace vandra {

namespace {

// Folded lines of the field stay below this many characters.
constexpr std::size_t kFoldWidth = 76;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The cast matters because tolower is undefined for negative values other than EOF.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The buffer has one byte more than the text, for the NUL that EVP_EncodeBlock writes, and resize
// cuts it off again. A 256-byte signature gives 4 * 86 = 344 characters.
std::string base64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return text;
}

// Appends item to the field, on a new folded line when the current one
// would grow too long. column is the length of the current line.
void appendFolded(std::string& field, std::size_t& column, std::string_view item) {
    // At column 70, " s=mail;" would reach 78, so it moves to a new line; the tab replaces its
    // blank and column becomes 1 + 7 = 8. The test for column > 1 keeps an overlong item from
    // leaving a line with nothing but the tab. item must not be empty, because front is read.
    if (column + item.size() > kFoldWidth && column > 1) {
        field += "\r\n\t";
        column = 1;
        if (item.front() == ' ') item.remove_prefix(1);
    }
    field += item;
    column += item.size();
}

}  // namespace

std::unique_ptr<DkimSigner> DkimSigner::make(const std::string& keyFile,
                                             const std::string& selector, const std::string& domain,
                                             std::string& error) {
    if (selector.empty()) {
        error = "a DKIM key needs a selector (\"-selector:\")";
        return nullptr;
    }
    if (!isDomainName(selector)) {
        error = "the selector '" + selector + "' is no domain name";
        return nullptr;
    }
    // An empty domain is allowed: signatureField then takes the one in the From field.
    if (!domain.empty() && !isDomainName(domain)) {
        error = "the signing domain '" + domain + "' is no domain name";
        return nullptr;
    }
    std::string why;
    std::unique_ptr<DkimKey> key = DkimKey::load(keyFile, why);
    if (!key) {
        error = "could not read the DKIM key '" + keyFile + "': " + why;
        return nullptr;
    }
    return std::unique_ptr<DkimSigner>(
        new DkimSigner(std::move(key), lowerCase(selector), lowerCase(domain)));
}

// Labels have 1 to 63 letters, digits, hyphens or underscores, and a name without a dot passes, so
// "mail" can be a selector. Since ";" and line ends are refused, a checked name cannot break out
// of its d= or s= tag.
bool DkimSigner::isDomainName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.')
        return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            // Catches two dots in a row; a dot at either end was refused above.
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
        if (++label > 63) return false;
    }
    return true;
}

// "Subject:  a", a fold and "b " come out as "subject:a b". CR and LF are skipped, so the blank
// that starts a folded line joins the run around it and the run becomes one blank. The caller adds
// the line end where one is needed.
std::string DkimSigner::relaxedField(std::string_view field) {
    const std::size_t colon = field.find(':');
    const std::string_view name = DkimMessageDigest::fieldName(field);
    std::string out = lowerCase(name) + ":";
    if (colon == std::string_view::npos) return out;
    bool blank = false;
    bool text = false;
    for (const char c : field.substr(colon + 1)) {
        if (c == '\r' || c == '\n') continue;
        if (isBlank(c)) {
            blank = true;
            continue;
        }
        // Blanks right after the colon and at the end do not count.
        if (blank && text) out += ' ';
        blank = false;
        text = true;
        out += c;
    }
    return out;
}

std::string DkimSigner::fromDomain(std::string_view fromField) {
    const std::size_t colon = fromField.find(':');
    std::string_view value =
        colon == std::string_view::npos ? fromField : fromField.substr(colon + 1);
    // "Name <user@domain>": the address is in the brackets.
    const std::size_t open = value.find('<');
    // Dropping the text up to the bracket first keeps an "@" in a display name from being taken
    // for the one in the address.
    if (open != std::string_view::npos) value.remove_prefix(open + 1);
    const std::size_t at = value.find('@');
    if (at == std::string_view::npos) return {};
    std::size_t end = at + 1;
    while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) ||
                                  value[end] == '-' || value[end] == '.'))
        ++end;
    std::string domain = lowerCase(value.substr(at + 1, end - at - 1));
    // The domain must end where the address does.
    if (end < value.size() && value[end] != '>' && value[end] != ',' && !isBlank(value[end]) &&
        value[end] != '(' && value[end] != '\r' && value[end] != '\n')
        return {};
    // The scan above takes dots and hyphens in any order, so names such as "a..b", and an empty
    // one after a bare "@", are sorted out here.
    return isDomainName(domain) ? domain : std::string();
}

// An empty result means failure, with the reason in error.
std::string DkimSigner::signatureField(const DkimMessageDigest& digest, std::time_t when,
                                       std::string& error) const {
    if (digest.tooLarge()) {
        error = "the message header is too large to sign";
        return {};
    }
    const std::vector<std::string>& fields = digest.fields();
    const std::string* from = nullptr;
    for (const std::string& field : fields) {
        // The digest keeps fields in message order, so the first From field decides the domain
        // when there are several.
        if (lowerCase(DkimMessageDigest::fieldName(field)) == "from") {
            from = &field;
            break;
        }
    }
    if (from == nullptr) {
        error = "the message has no From field";
        return {};
    }
    const std::string domain = domain_.empty() ? fromDomain(*from) : domain_;
    if (domain.empty()) {
        error = "the From address has no domain to sign for (\"-dkimdomain:\" names one)";
        return {};
    }

    // The fields signed, and in this order hashed: each name in turn, its
    // instances from the last one up.
    std::vector<const std::string*> chosen;
    // Runs parallel to chosen: a name is listed once per instance, so two To fields give "to:to"
    // in the h= tag.
    std::vector<std::string> names;
    for (const std::string_view name : DkimMessageDigest::kSignedNames) {
        const std::string lower = lowerCase(name);
        // Verifiers match repeated names from the bottom of the header up, so the hashing order
        // has to do the same.
        for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
            if (lowerCase(DkimMessageDigest::fieldName(*field)) != lower) continue;
            chosen.push_back(&*field);
            names.push_back(lower);
        }
    }

    std::string field = "DKIM-Signature: v=1; a=";
    field += key_->algorithm();
    field += "; c=relaxed/relaxed;";
    std::size_t column = field.size();
    appendFolded(field, column, " d=" + domain + ";");
    appendFolded(field, column, " s=" + selector_ + ";");
    appendFolded(field, column, " t=" + std::to_string(static_cast<long long>(when)) + ";");
    // names holds at least "from" here, so the h= tag is always opened by the first item and
    // closed with ";" by the last.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string item =
            (i == 0 ? " h=" : "") + names[i] + (i + 1 < names.size() ? ":" : ";");
        appendFolded(field, column, item);
    }
    // b= stays last, so that the signature can simply be appended once it is known.
    field += "\r\n\tbh=" + digest.bodyHash() + ";\r\n\tb=";

    std::string signedText;
    for (const std::string* chosenField : chosen) {
        // The fields are joined in the order of the h= tag; a different order would give a
        // signature that does not verify.
        signedText += relaxedField(*chosenField);
        signedText += "\r\n";
    }
    // The signature field itself, with b= empty and without its line end
    // (RFC 6376 3.7).
    signedText += relaxedField(field);

    std::string signature;
    std::string why;
    if (!key_->sign(signedText, signature, why)) {
        error = "signing failed: " + why;
        return {};
    }
    const std::string text = base64(signature);
    // Pieces of 72 characters keep lines below the fold width: 75 with the tab and "b=", 74 with
    // the tab and blank of later lines. A text of 344 characters makes four full pieces and one of
    // 56. Folding after signing does no harm, because verifiers take the b= value out before they
    // hash the field.
    for (std::size_t at = 0; at < text.size(); at += kFoldWidth - 4) {
        if (at > 0) field += "\r\n\t ";
        field.append(text, at, kFoldWidth - 4);
    }
    field += "\r\n";
    return field;
}

}  // namespace vandra
