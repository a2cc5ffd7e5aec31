// ExchangerLookup: asks the DNS server of the settings for a domain's mail
// exchanger, following referrals to other name servers.
//
// find asks the name server in use (settings.dnsServer at first,
// connecting up to 1 + retries times) for the exchanger that follows the
// preference cursor (which moves on to it); a server with no answer that
// names another name server, not asked before in this lookup, is asked in
// turn (at most kReferralLimit referrals) and becomes the name server in use
// for this find and the next (dnsServer()). The callers write their own
// messages: answer says how the lookup ended, connectResult is the last
// connection's result (negative when no server could be reached).
//
// A domain beyond ASCII is asked for as its A-labels ("bücher.example" as
// "xn--bcher-kva.example"); one that has no A-label form is not asked for at
// all: the answer is noExchanger and problem says why (empty otherwise).
#pragma once

#include <string>

#include "base/SharedString.h"
#include "settings/Settings.h"

namespace vandra {

inline constexpr int kReferralLimit = 8;

class ExchangerLookup {
public:
    enum class Answer { found, noServer, noExchanger };

    ExchangerLookup(const Settings& settings, int retries)
        : settings_(settings), dnsServer_(settings.dnsServer), retries_(retries) {}

    Answer find(const SharedString& domain, int& cursor);

    const SharedString& exchanger() const { return exchanger_; }
    int connectResult() const { return connectResult_; }
    const std::string& problem() const { return problem_; }
    // The name server asked last: the settings' one, or a referral's.
    const SharedString& dnsServer() const { return dnsServer_; }

private:
    const Settings& settings_;
    SharedString dnsServer_;
    int retries_;
    SharedString exchanger_;
    int connectResult_ = 0;
    std::string problem_;
};

}  // namespace vandra
