/*
 * Turns the body of a form post into "name=value" strings and writes uploaded files to disk while
 * it reads. read() takes the boundary from the first line, then handles one part per loop turn,
 * passing it to a helper for a plain field, a file or an empty file field. The helpers answer 1, 0
 * or -1, and the loop goes on only after 1. Every byte comes through getByte(), so line reading
 * and file copying share one count of bytes left, and a helper that answers 1 must leave the
 * stream just behind a boundary line.
 */
#include "webmail/MultipartReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>

#include "base/Text.h"

namespace vandra {

namespace {

constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kFileName = "\"; filename=\"";
constexpr std::string_view kContentType = "Content-Type: ";
constexpr std::size_t kBoundaryRest = 128;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not reach
// fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string safeUploadName(std::string_view fileName) {
    static constexpr std::string_view kUnsafe = " $%&*/:<>?[\\]|";
    std::string name(fileName);
    // Example: "C:\docs\a b.txt" becomes "C~~docs~a~b.txt", and the cut after the last "~" leaves
    // "b.txt". A "~" that was in the name already cuts it too.
    for (char& c : name) {
        if (kUnsafe.find(c) != std::string_view::npos) c = '~';
    }
    const std::size_t tilde = name.rfind('~');
    if (tilde != std::string::npos) name.erase(0, tilde + 1);
    if (name.find_first_not_of('.') == std::string::npos) name = "upload";
    return name;
}

MultipartReader::MultipartReader(std::istream& in, long long length,
                                 const SharedString& uploadDirectory, std::ostream& err)
    : in_(in), remaining_(length), directory_(uploadDirectory), err_(err) {}

bool MultipartReader::getByte(char& c) {
    if (remaining_ <= 0) return false;
    const int value = in_.get();
    if (value == std::char_traits<char>::eof()) {
        // Zeroing the count makes the end final: later calls fail at the first test without
        // touching the stream again.
        remaining_ = 0;
        return false;
    }
    --remaining_;
    c = static_cast<char>(value);
    return true;
}

MultipartReader::Line MultipartReader::readLine(std::string& line) {
    line.clear();
    char c = 0;
    for (;;) {
        if (!getByte(c)) {
            err_ << "<b>part_gets: there is more data on stdin than CONTENT_LENGTH indicates.\n";
            return Line::failed;
        }
        if (c == '\n') break;
        // The CR counts towards the limit, since it is taken off only after the loop.
        if (line.size() >= kMaxLine) return Line::failed;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Line::ok;
}

MultipartReader::Boundary MultipartReader::boundaryKind(const std::string& line) const {
    // Only the start of the line is compared. With boundary "--B", the line "--B--" is closing,
    // and "--B" followed by anything else is next.
    if (!Text::startsWith(line, boundary_)) return Boundary::none;
    return Text::startsWith(std::string_view(line).substr(boundary_.size()), "--")
               ? Boundary::closing
               : Boundary::next;
}

std::vector<std::string> MultipartReader::read() {
    std::vector<std::string> fields;
    std::string line;
    if (readLine(line) != Line::ok) return fields;
    // RFC 2046: "--" and 1 to 70 characters (browsers differ in what they use).
    if (!Text::startsWith(line, "--") || line.size() < 3 || line.size() > 2 + kMaxBoundary)
        return fields;
    boundary_ = line;

    for (;;) {
        if (readLine(line) != Line::ok) {
            err_ << "<br>Error 3 getting Content-Disposition line\n";
            break;
        }
        if (!Text::startsWith(line, kDisposition)) break;
        const std::string_view rest = std::string_view(line).substr(kDisposition.size());
        const std::size_t quote = rest.find('"');
        // Without a closing quote, quote is npos, the largest value, so the minimum falls to the
        // text's own length or to kMaxFieldName.
        std::string name(rest.substr(0, std::min({quote, rest.size(), kMaxFieldName})));
        std::string fileName;
        bool emptyFile = false;
        if (quote != std::string_view::npos && quote <= kMaxFieldName &&
            Text::startsWith(rest.substr(quote), kFileName)) {
            const std::string_view value = rest.substr(quote + kFileName.size());
            fileName = std::string(value.substr(0, value.find('"')));
            emptyFile = fileName.empty();
        }
        // For a plain field this is the empty line before the value and is dropped. For a file it
        // may be the Content-Type line, so it is handed on.
        std::string next;
        if (readLine(next) != Line::ok) {
            err_ << "<br>Error 3 getting line after Content-Disposition line\n";
            break;
        }
        int result = 0;
        if (emptyFile) {
            result = skipEmptyFile(next);
        } else if (!fileName.empty()) {
            result = readFilePart(name, fileName, next, fields);
        } else {
            result = readPlainField(name, fields);
        }
        if (result != 1) break;
    }
    return fields;
}

int MultipartReader::readPlainField(const std::string& name, std::vector<std::string>& fields) {
    std::string text = name + "=";
    std::string line;
    if (readLine(line) != Line::ok) {
        err_ << "<br>Error 3 getting field value\n";
        return -1;
    }
    // Tells the first line apart even when it is empty: the lines "" and "b" give "name=\nb",
    // which a test for an empty value would miss.
    bool first = true;
    while (boundaryKind(line) == Boundary::none) {
        if (!first) text += '\n';
        text += line;
        first = false;
        if (readLine(line) != Line::ok) {
            err_ << "<br>Error 3 getting part boundary after field value\n";
            if (text.size() > name.size() + 1) fields.insert(fields.begin(), text);
            return -1;
        }
    }
    // Text longer than the name and its "=" means that there is a value.
    if (text.size() > name.size() + 1) fields.insert(fields.begin(), text);
    return boundaryKind(line) == Boundary::closing ? 0 : 1;
}

int MultipartReader::skipEmptyFile(std::string line) {
    // The part's header lines and its empty line, then the boundary.
    for (int lines = 0; lines < 4; ++lines) {
        // Usual course: Content-Type, empty line, empty data line, and the boundary on the fourth
        // turn. The limit keeps a part with no boundary from being skipped without end.
        const Boundary kind = boundaryKind(line);
        if (kind != Boundary::none) return kind == Boundary::closing ? 0 : 1;
        if (readLine(line) != Line::ok) {
            err_ << "<br>Error 3 getting part boundary after empty file\n";
            return -1;
        }
    }
    return -1;
}

std::string MultipartReader::uploadPath(const std::string& fileName) {
    // A private folder of its own: the name may be anything the browser sent.
    std::string folder = directory_.str() + "/upload-XXXXXX";
    ::mkdir(directory_.text(), 0700);
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer. The result
    // of mkdir is not looked at, as the directory may exist already; if it cannot be used, this
    // call fails and the caller gets an empty path.
    if (::mkdtemp(folder.data()) == nullptr) return {};
    written_.push_back(folder);
    return folder + "/" + safeUploadName(fileName);
}

int MultipartReader::readFilePart(const std::string& name, const std::string& fileName,
                                  const std::string& headerLine, std::vector<std::string>& fields) {
    std::string type;
    std::string line = headerLine;
    if (Text::startsWith(line, kContentType)) {
        type = line.substr(kContentType.size());
        type = type.substr(0, std::min(type.find_first_of(" \t"), kMaxContentType));
        if (readLine(line) != Line::ok) {
            err_ << "<br>Error 3 getting null line for non-empty file\n";
            return -1;
        }
    } else {
        err_ << "<br>Warning: No Content-Type found. Okay on Apple Macintosh Computers.\n";
    }
    if (boundaryKind(line) == Boundary::closing) return 0;

    const std::string path = uploadPath(fileName);
    if (path.empty() || path.size() > kMaxPath) {
        err_ << "<br>File name too long on server (>248 characters). Server file name is: " << path
             << "\n";
        incomplete_ = true;
        return -1;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        err_ << "<br>Unable to open file on server for output:" << path << "\n";
        incomplete_ = true;
        return -1;
    }
    // Files go to the front and folders to the back, so removing in list order empties a folder
    // before its own turn comes. The path is listed before copying and stays listed if the copy
    // fails.
    written_.insert(written_.begin(), path);
    const int result = copyFileData(file.get());
    // release() comes first so that the deleter does not close the file a second time. fclose
    // writes out what is still buffered, so its result counts as a write result.
    const bool writeFailed = std::fclose(file.release()) != 0;
    if (result < 0 || writeFailed) {
        // A file cut short must not be sent as if it were whole.
        std::remove(path.c_str());
        incomplete_ = true;
        return -1;
    }
    files_.push_back(path);
    // Each insert goes to the front, so the finished list has the type first, then the path as
    // vandra_filename, then the form's own field.
    fields.insert(fields.begin(), name + "=" + path);
    fields.insert(fields.begin(), "vandra_filename=" + path);
    fields.insert(fields.begin(), "vandra_mimetype=" + type);
    return result;
}

int MultipartReader::copyFileData(std::FILE* file) {
    // The line end before the boundary belongs to the boundary, so it is searched for as well and
    // kept out of the file.
    const std::string searched = "\r\n" + boundary_;
    std::string chunk;
    chunk.reserve(kChunk + searched.size());
    std::size_t matched = 0;
    bool failed = false;
    // Writes all but the last keep bytes. Those may be the start of a boundary and must stay in
    // the chunk until the match is decided.
    const auto flush = [&](std::size_t keep) {
        if (chunk.size() > keep) {
            const std::size_t count = chunk.size() - keep;
            if (std::fwrite(chunk.data(), 1, count, file) != count) failed = true;
            chunk.erase(0, count);
        }
    };
    char c = 0;
    for (;;) {
        if (!getByte(c)) {
            err_ << "<br>part_read: there is more data on stdin than CONTENT_LENGTH indicates.\n";
            return -1;
        }
        chunk += c;
        if (c == searched[matched]) {
            ++matched;
        } else {
            // The searched text starts with CR, so after a mismatch the byte can open a new match
            // only if it is a CR itself. In "\r\r\n--B" the second CR restarts the count at 1.
            matched = c == searched[0] ? 1 : 0;
        }
        if (matched == searched.size()) {
            // The whole match is still in the chunk, because flush(matched) held its bytes back.
            chunk.resize(chunk.size() - searched.size());
            flush(0);
            break;
        }
        if (chunk.size() >= kChunk + matched) flush(matched);
    }
    if (failed) return -1;
    std::string rest;
    for (;;) {
        if (!getByte(c)) {
            err_ << "<br>Error 3 getting part boundary after file boundary\n";
            return -1;
        }
        if (c == '\n') break;
        // The line is read to its end, but only its start is kept: the two characters that tell a
        // closing boundary come first.
        if (rest.size() < kBoundaryRest) rest += c;
    }
    return Text::startsWith(rest, "--") ? 0 : 1;
}

}  // namespace vandra
