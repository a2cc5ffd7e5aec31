// DkimSigner: makes the DKIM-Signature field of a message (RFC 6376, with
// Ed25519 from RFC 8463) from its DkimMessageDigest.
//
// make loads the key file (DkimKey) and checks the selector and, when given,
// the signing domain: both must be domain names (letters, digits, hyphens and
// dots); null with the reason in error otherwise. Without a domain the
// signature is made for the domain of the message's first From address.
//
// signatureField returns the whole field, folded, with its CR LF:
//   DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org;
//   	s=mail; t=<when>; h=from:to:subject:date:...;
//   	bh=<body hash>;
//   	b=<signature>
// It signs the digest's fields of kSignedNames that the message has (every
// instance of a name, from the bottom up, RFC 6376 5.4.2) under the "relaxed"
// header canonicalization (3.4.2). It returns an empty text with the reason
// in error when the message has no From field, its From address has no
// usable domain, the header was too large to keep, or signing failed.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "compose/DkimKey.h"
#include "compose/DkimMessageDigest.h"

namespace vandra {

class DkimSigner {
public:
    static std::unique_ptr<DkimSigner> make(const std::string& keyFile, const std::string& selector,
                                            const std::string& domain, std::string& error);

    std::string signatureField(const DkimMessageDigest& digest, std::time_t when,
                               std::string& error) const;

    // The field as the relaxed header canonicalization writes it, without a
    // line end: lower-case name, colon, the value unfolded with its blank runs
    // as one blank and none at its ends.
    static std::string relaxedField(std::string_view field);
    // The domain of the first address of a From field's value, lower case;
    // empty when it has none made of domain-name characters.
    static std::string fromDomain(std::string_view fromField);
    static bool isDomainName(std::string_view name);

private:
    DkimSigner(std::unique_ptr<DkimKey> key, std::string selector, std::string domain)
        : key_(std::move(key)), selector_(std::move(selector)), domain_(std::move(domain)) {}

    std::unique_ptr<DkimKey> key_;
    std::string selector_;
    std::string domain_;
};

}  // namespace vandra
