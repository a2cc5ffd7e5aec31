/*
 * Reads the server's parenthesized text in one pass with a recursive reader, then moves the
 * finished records into the caller's queue. The first character inside each list decides whether
 * it is a container or a single part, and both kinds add to one shared vector. The reader's
 * methods share a read position and a failure flag that is never cleared once set. Fields have to
 * be read in the order the server sends them, since one left out would shift all that follow.
 */
#include "proto/BodyStructure.h"

#include <cctype>
#include <string>
#include <vector>

#include "base/Text.h"
#include "proto/ImapQuote.h"

namespace vandra {

namespace {

// toupper is undefined for negative values, which bytes above 127 have where char is signed, hence
// the cast.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The type and its subtype each keep to the text limit, so the joined name
// has to be cut again.
SharedString mimeType(const std::string& type, const std::string& subtype) {
    // Two texts of 255 bytes and the slash would make 511 bytes, of which the first 255 are kept.
    const std::string joined = type + "/" + subtype;
    return SharedString(std::string_view(joined).substr(0, BodyStructure::kTextLimit));
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void body(int depth, const std::string& number, std::vector<BodyPart>& parts) {
        if (depth > BodyStructure::kMaxDepth || !take('(')) {
            failed_ = true;
            return;
        }
        // Only the record is called TEXT; container also gets the empty number, so that its
        // children become "1" and "2" and not "TEXT.1".
        const std::string own = number.empty() ? "TEXT" : number;
        if (next() == '(') {
            container(depth, number, own, parts);
        } else {
            single(own, parts);
        }
        skipToClose(depth);
    }

    bool failed() const { return failed_; }

private:
    struct Parameters {
        std::string charset;
        std::string name;
        std::string fileName;
    };

    void container(int depth, const std::string& number, const std::string& own,
                   std::vector<BodyPart>& parts) {
        // Kept as an index because adding children can reallocate the vector and leave a reference
        // dangling.
        const std::size_t index = parts.size();
        // When the vector is full nothing is read here; skipToClose in body then passes over the
        // children.
        if (!add(parts)) return;
        parts[index].number = SharedString(own);
        for (int child = 1; next() == '(' && !failed_; ++child) {
            const std::string childNumber =
                number.empty() ? std::to_string(child) : number + "." + std::to_string(child);
            body(depth + 1, childNumber, parts);
        }
        // The subtype comes after the children: (("text" "plain" ...)("text" "html" ...) "mixed")
        // gives TEXT as MULTIPART/MIXED, then 1 and 2. Without a subtype the type stays empty,
        // which parse takes as the sign to drop the record.
        std::string subtype;
        if (text(subtype) && !subtype.empty()) {
            parts[index].mimeType = mimeType("MULTIPART", upper(subtype));
        }
    }

    // The results of text go unchecked: at a closing parenthesis it consumes nothing and clears
    // its output, so a list that ends early leaves the remaining fields empty and the size 0.
    void single(const std::string& own, std::vector<BodyPart>& parts) {
        std::string type;
        std::string subtype;
        text(type);
        text(subtype);
        Parameters parameters;
        this->parameters(parameters);
        std::string ignored;
        text(ignored);  // id
        text(ignored);  // description
        std::string encoding;
        text(encoding);
        std::string size;
        text(size);

        const bool message =
            Text::equalsNoCase(type, "message") && Text::equalsNoCase(subtype, "rfc822");
        // The fields after the size depend on the type; without this branch a line count would be
        // read as the MD5.
        if (Text::equalsNoCase(type, "text")) {
            text(ignored);  // lines
        } else if (message) {
            skipValue(0);   // envelope
            skipValue(0);   // the attached message's own structure
            text(ignored);  // lines
        }
        text(ignored);  // MD5
        std::string disposition;
        if (next() == '(') {
            take('(');
            text(disposition);
            // Fills the same Parameters as the type's list did, so a name given here replaces the
            // earlier one and a charset not repeated here stays.
            this->parameters(parameters);
            skipToClose(0);
        }

        BodyPart part;
        part.number = SharedString(own);
        part.mimeType = message ? mimeType("MESSAGE", upper(subtype)) : mimeType(type, subtype);
        part.charset = SharedString(parameters.charset);
        part.encoding = SharedString(encoding);
        part.name = SharedString(parameters.name);
        part.disposition = SharedString(disposition);
        part.fileName = SharedString(parameters.fileName);
        part.size = toNumber(size);
        // A part beyond the limit has still been read in full, which leaves the position right for
        // the next sibling.
        if (parts.size() < static_cast<std::size_t>(BodyStructure::kMaxParts)) {
            parts.push_back(std::move(part));
        }
    }

    // ("charset" "us-ascii" "name" "a.txt") or NIL
    void parameters(Parameters& out) {
        if (next() != '(') {
            std::string nil;
            text(nil);
            return;
        }
        take('(');
        while (next() != ')' && !failed_) {
            std::string name;
            std::string value;
            if (!text(name) || !text(value)) break;
            if (Text::equalsNoCase(name, "charset")) out.charset = value;
            if (Text::equalsNoCase(name, "name")) out.name = value;
            if (Text::equalsNoCase(name, "filename")) out.fileName = value;
        }
        take(')');
    }

    bool add(std::vector<BodyPart>& parts) {
        if (parts.size() >= static_cast<std::size_t>(BodyStructure::kMaxParts)) return false;
        parts.emplace_back();
        return true;
    }

    // Stops at the first other character, so "12a" gives 12 and an empty text 0. The clamp is
    // checked after each digit, which keeps the multiplication far from overflowing long long.
    static int toNumber(const std::string& digits) {
        long long value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
            if (value > 0x7fffffff) return 0x7fffffff;
        }
        return static_cast<int>(value);
    }

    // A string, atom or NIL (NIL gives ""); false when a list or the end is next.
    bool text(std::string& out) {
        if (next() == '(' || next() == ')' || next() == '\0') {
            out.clear();
            return false;
        }
        const std::size_t end = ImapQuote::unquote(text_, at_, out, BodyStructure::kTextLimit);
        if (end == std::string_view::npos) {
            failed_ = true;
            return false;
        }
        at_ = end;
        return true;
    }

    // The depth limit bounds the recursion on deeply nested input. At the end of the text the call
    // to text returns false, which also ends the loop below.
    bool skipValue(int depth) {
        if (depth > BodyStructure::kMaxDepth) {
            failed_ = true;
            return false;
        }
        if (next() != '(') {
            std::string ignored;
            return text(ignored);
        }
        take('(');
        while (next() != ')') {
            if (!skipValue(depth + 1)) return false;
        }
        take(')');
        return true;
    }

    // Extension data the records do not use, up to the list's ")".
    void skipToClose(int depth) {
        while (next() != ')' && !failed_) {
            if (!skipValue(depth + 1)) break;
        }
        take(')');
    }

    char next() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
        // The end reads as a NUL, which matches neither parenthesis, so take fails there without
        // moving on.
        return at_ < text_.size() ? text_[at_] : '\0';
    }

    bool take(char c) {
        if (next() != c) return false;
        ++at_;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace

int BodyStructure::parse(std::string_view text, PointerQueue<BodyPart>& parts) {
    std::vector<BodyPart> found;
    Reader reader(text);
    reader.body(0, std::string(), found);
    // A container whose subtype never arrived is not worth a record.
    int added = 0;
    for (BodyPart& part : found) {
        // A single part's type holds at least the slash, so only containers are dropped here, and
        // their parts stay in the list.
        if (part.mimeType.empty()) continue;
        parts.pushBack(std::move(part));
        ++added;
    }
    return added;
}

}  // namespace vandra
