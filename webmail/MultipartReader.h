// MultipartReader: a multipart/form-data request body (RFC 7578) read from a
// stream of known length, with uploaded files written to disk as they come.
//
// The first line is the boundary line B: "--" and 1 to kMaxBoundary
// characters (a body whose first line is anything else yields no fields).
// Each part is a Content-Disposition line, 'form-data; name="n"' (name at
// most kMaxFieldName characters) and for a file '; filename="f"'; a plain
// field's value is its lines joined with "\n" (a CR before a line feed is
// dropped) up to the next line that begins with B; an empty value adds
// nothing. A file part may have a Content-Type line (at most kMaxContentType
// characters kept); its data runs up to "\r\n" + B and goes to a file named
// after the file name made safe (blank and $ % & * / : < > ? [ \ ] | become
// "~", only the text after the last "~" is kept, a name of dots alone or an
// empty one becomes "upload"), in a fresh private folder below the upload
// directory, so that no upload can overwrite another file; the path is at
// most kMaxPath characters. A file part adds three fields: its field name
// with the path, "vandra_filename" with the path, "vandra_mimetype" with the
// type. A file field without a file adds nothing.
//
// Fields come out last first (so a field given twice is found as its last
// occurrence). Lines are at most kMaxLine bytes. Reading never goes past the
// given length. Failures are written to the error stream in the forms
// "<br>Error %d getting ..." and "<br>part_read: there is more data on stdin
// than CONTENT_LENGTH indicates." and end the reading with the fields read so
// far; a file cut short is removed, its fields are dropped and incomplete()
// says so. Every path written is in writtenPaths (files, then folders) for
// the caller to remove at the end of the run; the files that arrived whole
// are in uploadedFiles.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/SharedString.h"

namespace vandra {

class MultipartReader {
public:
    static constexpr std::size_t kMaxBoundary = 70;
    static constexpr std::size_t kMaxLine = 65535;
    static constexpr std::size_t kMaxFieldName = 64;
    static constexpr std::size_t kMaxContentType = 128;
    static constexpr std::size_t kMaxPath = 248;
    static constexpr std::size_t kChunk = 1024;

    MultipartReader(std::istream& in, long long length, const SharedString& uploadDirectory,
                    std::ostream& err);

    // Reads the whole body; the fields, last first.
    std::vector<std::string> read();

    bool incomplete() const { return incomplete_; }
    const std::vector<std::string>& writtenPaths() const { return written_; }
    // The uploaded files written whole by this reader, in their order: the
    // only paths a post may attach or inline.
    const std::vector<std::string>& uploadedFiles() const { return files_; }

private:
    // Line statuses.
    enum class Line { ok, failed };
    // What a boundary line says.
    enum class Boundary { next, closing, none };

    Line readLine(std::string& line);
    Boundary boundaryKind(const std::string& line) const;
    // 1 next part, 0 end of body, -1 failure.
    int readPlainField(const std::string& name, std::vector<std::string>& fields);
    int readFilePart(const std::string& name, const std::string& fileName,
                     const std::string& headerLine, std::vector<std::string>& fields);
    int skipEmptyFile(std::string line);
    // 1 another part, 0 closing boundary, -1 failure; writes the data.
    int copyFileData(std::FILE* file);
    bool getByte(char& c);
    std::string uploadPath(const std::string& fileName);

    std::istream& in_;
    long long remaining_;
    SharedString directory_;
    std::ostream& err_;
    std::string boundary_;
    bool incomplete_ = false;
    std::vector<std::string> written_;
    std::vector<std::string> files_;
};

// The file name of an upload made safe (see above).
std::string safeUploadName(std::string_view fileName);

}  // namespace vandra
