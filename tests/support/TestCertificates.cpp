/*
 * Builds five key and certificate pairs in memory, then writes them as PEM files into the object's
 * own temporary directory. makeIdentity() makes and signs one pair, and the CA comes first because
 * its key signs the server and client certificates. Failures travel as empty identities or false
 * up to the constructor, which turns them into the error text behind ok(). The files vanish with
 * the object, so it must outlive whatever reads them.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vandra::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// An empty certificate means that making the identity failed.
struct Identity {
    Key key;
    Certificate certificate;
};

enum class Kind { Authority, Server, Client };

// Builds the extension from its text form; context supplies the certificates that values such as
// "hash" and "keyid" are computed from. X509_add_ext() stores a copy, so the original is freed
// whether or not it was added.
bool addExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Signed by issuer, or by itself when issuer is null.
Identity makeIdentity(const char* commonName, Kind kind, const Identity* issuer,
                      const char* alternativeNames, long serial) {
    Identity made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.certificate.reset(X509_new());
    X509* certificate = made.certificate.get();
    if (!made.key || !certificate) return {};
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, made.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate is its own signer, so its issuer name equals its subject name and
    // its own key signs it.
    X509* signer = issuer ? issuer->certificate.get() : certificate;
    EVP_PKEY* signingKey = issuer ? issuer->key.get() : made.key.get();
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));

    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
    // The order matters: "hash" needs the public key set above, and "keyid:always" copies the
    // signer's subject key identifier, which for a self-signed certificate is the one just added.
    bool ok = addExtension(certificate, context, NID_subject_key_identifier, "hash") &&
              addExtension(certificate, context, NID_authority_key_identifier, "keyid:always");
    switch (kind) {
        case Kind::Authority:
            ok = ok &&
                 addExtension(certificate, context, NID_basic_constraints, "critical,CA:TRUE") &&
                 addExtension(certificate, context, NID_key_usage, "critical,keyCertSign,cRLSign");
            break;
        case Kind::Server:
        case Kind::Client:
            // CA:FALSE keeps these from signing others, and the extended usage limits each to its
            // side of TLS: a client certificate is not accepted as a server's.
            ok = ok && addExtension(certificate, context, NID_basic_constraints, "CA:FALSE") &&
                 addExtension(certificate, context, NID_key_usage, "critical,digitalSignature") &&
                 addExtension(certificate, context, NID_ext_key_usage,
                              kind == Kind::Server ? "serverAuth" : "clientAuth");
            break;
    }
    if (alternativeNames) {
        ok = ok && addExtension(certificate, context, NID_subject_alt_name, alternativeNames);
    }
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign() returns the signature's size, so success is any positive value.
    if (!ok || X509_sign(certificate, signingKey, EVP_sha256()) <= 0) return {};
    return made;
}

// Either pointer may be null to leave that part out. With both, the certificate precedes the key
// in one file.
bool writePem(const std::string& path, X509* certificate, EVP_PKEY* key,
              const char* passphrase = nullptr) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "w"));
    if (!file) return false;
    if (certificate && PEM_write_X509(file.get(), certificate) != 1) return false;
    // A null cipher writes the key unencrypted; a passphrase selects AES-128-CBC.
    const EVP_CIPHER* cipher = passphrase ? EVP_aes_128_cbc() : nullptr;
    auto* secret = reinterpret_cast<const unsigned char*>(passphrase);
    const int secretLength = passphrase ? static_cast<int>(std::strlen(passphrase)) : 0;
    if (key && PEM_write_PrivateKey(file.get(), key, cipher, secret, secretLength, nullptr,
                                    nullptr) != 1) {
        return false;
    }
    return true;
}

}  // namespace

TestCertificates::TestCertificates() {
    // Serial numbers differ throughout, as those under one issuer must be unique.
    const Identity ca = makeIdentity("vandra test CA", Kind::Authority, nullptr, nullptr, 1);
    const Identity otherCa =
        makeIdentity("vandra unknown CA", Kind::Authority, nullptr, nullptr, 2);
    const Identity server =
        makeIdentity("localhost", Kind::Server, &ca, "DNS:localhost,IP:127.0.0.1", 3);
    const std::string otherNames = std::string("DNS:") + kOtherHost;
    const Identity otherHost = makeIdentity(kOtherHost, Kind::Server, &ca, otherNames.c_str(), 4);
    const Identity client = makeIdentity(kClientName, Kind::Client, &ca, nullptr, 5);
    // Returns before the paths are set, so after this error the path accessors give "".
    for (const Identity* made : {&ca, &otherCa, &server, &otherHost, &client}) {
        if (!made->certificate) {
            error_ = "cannot make the test certificates";
            return;
        }
    }

    caFile_ = dir_.file("ca.pem");
    otherCaFile_ = dir_.file("other-ca.pem");
    serverCertificate_ = dir_.file("server.pem");
    serverKey_ = dir_.file("server.key");
    otherHostCertificate_ = dir_.file("other-host.pem");
    otherHostKey_ = dir_.file("other-host.key");
    clientFile_ = dir_.file("client.pem");
    lockedClientFile_ = dir_.file("locked-client.pem");
    // Stops at the first file that fails. The paths are set by then, so check ok() and not whether
    // a path is empty.
    const bool written =
        writePem(caFile_, ca.certificate.get(), nullptr) &&
        writePem(otherCaFile_, otherCa.certificate.get(), nullptr) &&
        writePem(serverCertificate_, server.certificate.get(), nullptr) &&
        writePem(serverKey_, nullptr, server.key.get()) &&
        writePem(otherHostCertificate_, otherHost.certificate.get(), nullptr) &&
        writePem(otherHostKey_, nullptr, otherHost.key.get()) &&
        writePem(clientFile_, client.certificate.get(), client.key.get()) &&
        writePem(lockedClientFile_, client.certificate.get(), client.key.get(), "secret");
    if (!written) error_ = "cannot write the test certificates";
}

}  // namespace vandra::test
