#include "settings/SiteServers.h"

#include "settings/Settings.h"

namespace vandra {

SiteServers::SiteServers(const Settings& s)
    : smtpHost_(s.smtpHost),
      pop3Host_(s.pop3Host),
      imapHost_(s.imapHost),
      nntpHost_(s.nntpHost),
      dnsServer_(s.dnsServer),
      ldapHost_(s.ldapHost),
      smtpPort_(s.smtpPort),
      pop3Port_(s.pop3Port),
      imapPort_(s.imapPort),
      nntpPort_(s.nntpPort),
      ldapPort_(s.ldapPort),
      firewall_(s.firewall),
      proxyHost_(s.proxyHost),
      proxyPort_(s.proxyPort),
      relayHost_(s.relayHost),
      certificate_(s.certificate),
      mxMode_(s.mxMode),
      securityLevel_(s.securityLevel),
      useSsl_(s.useSsl),
      useTls_(s.useTls) {}

namespace {

template <typename T>
void put(T& field, const T& held, bool& changed) {
    if (!(field == held)) changed = true;
    field = held;
}

}  // namespace

bool SiteServers::restore(Settings& s) const {
    bool changed = false;
    put(s.smtpHost, smtpHost_, changed);
    put(s.pop3Host, pop3Host_, changed);
    put(s.imapHost, imapHost_, changed);
    put(s.nntpHost, nntpHost_, changed);
    put(s.dnsServer, dnsServer_, changed);
    put(s.ldapHost, ldapHost_, changed);
    put(s.smtpPort, smtpPort_, changed);
    put(s.pop3Port, pop3Port_, changed);
    put(s.imapPort, imapPort_, changed);
    put(s.nntpPort, nntpPort_, changed);
    put(s.ldapPort, ldapPort_, changed);
    put(s.firewall, firewall_, changed);
    put(s.proxyHost, proxyHost_, changed);
    put(s.proxyPort, proxyPort_, changed);
    put(s.relayHost, relayHost_, changed);
    put(s.certificate, certificate_, changed);
    put(s.mxMode, mxMode_, changed);
    put(s.securityLevel, securityLevel_, changed);
    put(s.useSsl, useSsl_, changed);
    put(s.useTls, useTls_, changed);
    return changed;
}

}  // namespace vandra
