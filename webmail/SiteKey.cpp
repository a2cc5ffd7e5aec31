/*
 * Loads the site's secret from its key file, makes it on first use, and derives from it one key
 * for form tokens and one for login cookies. load reads first, makes the key when there is no
 * file, and reads again when another process made it in between. readKey and makeKey answer with
 * small integers and fill why when they return -1.
 */
#include "webmail/SiteKey.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/WriteAll.h"

namespace vandra {

namespace {

// HMAC-SHA256 with the secret as key and the label as message. Different labels give independent
// keys; changing a label voids everything made under its old key.
SiteKey::Bytes derive(const SiteKey::Bytes& secret, const char* label) {
    SiteKey::Bytes out{};
    unsigned length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(label), std::strlen(label), out.data(), &length);
    return out;
}

// 1 read, 0 not there, -1 refused (why says so).
int readKey(const std::string& path, SiteKey::Bytes& secret, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        why = "Could not read the site key '" + path + "': " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    std::size_t got = 0;
    // The checks use the open descriptor, not the path, so the file tested is the file read. Mode
    // 0600 passes, 0640 is refused.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 &&
              info.st_size == static_cast<off_t>(secret.size());
    while (ok && got < secret.size()) {
        const ssize_t n = ::read(fd, secret.data() + got, secret.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An end of file before the full size counts as a failure and also ends the loop.
        if (n <= 0) ok = false;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        why = "Refused the site key '" + path +
              "': it must be a file of 32 bytes that only its owner can read";
        return -1;
    }
    return 1;
}

// 1 made, 0 another request made it first, -1 failure.
int makeKey(const std::string& folder, const std::string& path, SiteKey::Bytes& secret,
            std::string& why) {
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        why = "Could not make the site key: no random bytes";
        return -1;
    }
    // The temporary file lies in the key's own folder because a hard link cannot cross file
    // systems.
    std::string temporary = folder + "/.vandra.key-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        why = "Could not make the site key in '" + folder + "': " + std::strerror(errno);
        return -1;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(secret.data()), secret.size());
    // The bytes are flushed to disk before the link gives them their final name, so that name does
    // not lead to a half-written key.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    int result = -1;
    if (written && closed) {
        // link() never replaces: two first requests agree on one key.
        if (::link(temporary.c_str(), path.c_str()) == 0) {
            result = 1;
        } else if (errno == EEXIST) {
            result = 0;
        }
    }
    if (result < 0) why = "Could not make the site key '" + path + "': " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return result;
}

}  // namespace

SiteKey SiteKey::fromBytes(const Bytes& secret) {
    SiteKey key;
    key.tokenKey_ = derive(secret, "vandra form token");
    key.cookieKey_ = derive(secret, "vandra login cookie");
    return key;
}

std::optional<SiteKey> SiteKey::load(const std::string& folder, std::string& why) {
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + kFileName;
    Bytes secret{};
    int found = readKey(path, secret, why);
    if (found == 0) {
        const int made = makeKey(folder, path, secret, why);
        if (made < 0) return std::nullopt;
        // The other process's key replaces the random bytes makeKey left in secret. After a result
        // of 1, secret already holds the stored key.
        if (made == 0) found = readKey(path, secret, why);
    }
    if (found < 0) return std::nullopt;
    SiteKey key = fromBytes(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

}  // namespace vandra
