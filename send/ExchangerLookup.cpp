#include "send/ExchangerLookup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codec/IdnAddress.h"
#include "net/DnsResolver.h"

namespace vandra {

ExchangerLookup::Answer ExchangerLookup::find(const SharedString& givenDomain, int& cursor) {
    problem_.clear();
    std::string ascii;
    if (!IdnAddress::toAsciiDomain(givenDomain.view(), ascii, problem_)) return Answer::noExchanger;
    const SharedString domain(ascii);
    std::vector<std::string> asked;
    for (;;) {
        DnsResolver resolver(settings_.verbose);
        asked.push_back(dnsServer_.str());
        connectResult_ = resolver.connectTo(dnsServer_, "53");
        for (int further = std::max(retries_, 0); connectResult_ < 0 && further > 0; --further)
            connectResult_ = resolver.connectTo(dnsServer_, "53");
        if (connectResult_ < 0) return Answer::noServer;
        exchanger_ = resolver.lookupMailHost(domain, cursor);
        if (!exchanger_.empty()) return Answer::found;
        SharedString referral;
        SharedString other;
        // A referral back to a server already asked would ask the same
        // question forever.
        if (static_cast<int>(asked.size()) <= kReferralLimit &&
            resolver.lookupNameServers(domain, referral, other) && !referral.empty() &&
            std::find(asked.begin(), asked.end(), referral.str()) == asked.end()) {
            dnsServer_ = referral;
            continue;
        }
        return Answer::noExchanger;
    }
}

}  // namespace vandra
