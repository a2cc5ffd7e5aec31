#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "settings/Labels.h"
#include "settings/Settings.h"

namespace vandra {
namespace {

// The pointer to member lets one loop read or write the same field on whichever Settings object it
// is given. The name serves only to identify the row in a failure message.
struct TextDefault {
    const char* name;
    SharedString Settings::*field;
    const char* value;
};

// A number, switch or choice of the settings, read and written as an int.
struct NumberField {
    template <typename T, typename Group>
    NumberField(T Group::*field)  // NOLINT: implicit, so that the tables list member pointers
        : get([field](const Settings& s) { return static_cast<int>(s.*field); }),
          set([field](Settings& s, int value) { s.*field = static_cast<T>(value); }) {}

    std::function<int(const Settings&)> get;
    std::function<void(Settings&, int)> set;
};

struct NumberDefault {
    const char* name;
    NumberField field;
    int value;
};

// Settings whose default is not the empty text.
const TextDefault kTextDefaults[] = {
    {"smtpHost", &Settings::smtpHost, "localhost"},
    {"pop3Host", &Settings::pop3Host, "localhost"},
    {"imapHost", &Settings::imapHost, "localhost"},
    {"nntpHost", &Settings::nntpHost, "localhost"},
    {"dnsServer", &Settings::dnsServer, "localhost"},
    {"ldapHost", &Settings::ldapHost, "localhost"},
    {"nameServer", &Settings::nameServer, "localhost"},
    {"smtpPort", &Settings::smtpPort, "25"},
    {"pop3Port", &Settings::pop3Port, "110"},
    {"imapPort", &Settings::imapPort, "143"},
    {"nntpPort", &Settings::nntpPort, "119"},
    {"ldapPort", &Settings::ldapPort, "389"},
    {"subject", &Settings::subject, "no subject"},
    {"mimeType", &Settings::mimeType, "text/plain"},
    {"charset", &Settings::charset, "iso-8859-1"},
    {"mailbox", &Settings::mailbox, "INBOX"},
    {"scriptPath", &Settings::scriptPath, "/cgi-bin/vandra"},
    {"ldapAttribute", &Settings::ldapAttribute, "mail"},
};

// Every text setting that starts empty ("not given").
SharedString Settings::*const kEmptyTexts[] = {
    &Settings::firewall,
    &Settings::proxyHost,
    &Settings::proxyPort,
    &Settings::mxHost,
    &Settings::domain,
    &Settings::relayHost,
    &Settings::certificate,
    &Settings::from,
    &Settings::to,
    &Settings::givenTo,
    &Settings::finalTo,
    &Settings::cc,
    &Settings::bcc,
    &Settings::replyTo,
    &Settings::messageText,
    &Settings::messageFile,
    &Settings::toListFile,
    &Settings::ccListFile,
    &Settings::bccListFile,
    &Settings::organization,
    &Settings::sensitivity,
    &Settings::extraHeader,
    &Settings::header,
    &Settings::alternativeFile,
    &Settings::alternativeText,
    &Settings::urlAttachment,
    &Settings::referer,
    &Settings::aliasFile,
    &Settings::etrnDomain,
    &Settings::removeFile,
    &Settings::user,
    &Settings::password,
    &Settings::moveTo,
    &Settings::copyTo,
    &Settings::createFolder,
    &Settings::deleteFolder,
    &Settings::listPattern,
    &Settings::sort,
    &Settings::search,
    &Settings::extractPath,
    &Settings::exec,
    &Settings::filter,
    &Settings::part,
    &Settings::encoding,
    &Settings::listServer,
    &Settings::fileServer,
    &Settings::owner,
    &Settings::harvestFile,
    &Settings::fromPattern,
    &Settings::subjectPattern,
    &Settings::masq,
    &Settings::sep,
    &Settings::font,
    &Settings::title,
    &Settings::trailer,
    &Settings::background,
    &Settings::textColour,
    &Settings::bgColour,
    &Settings::cgiQuery,
    &Settings::cgiCommand,
    &Settings::dispositionTo,
    &Settings::quotedBody,
    &Settings::importanceText,
    &Settings::ldapBase,
    &Settings::ldapSearch,
    &Settings::meterFile,
    &Settings::logFile,
    &Settings::connectCommand,
    &Settings::disconnectCommand,
    &Settings::dialer,
};

// Numbers and flags whose default is not 0.
const NumberDefault kNumberDefaults[] = {
    {"mxPreference", &Settings::mxPreference, -1},
    {"quotedPrintable", &Settings::quotedPrintable, 1},
    {"useMime", &Settings::useMime, 1},
    {"count", &Settings::count, 1},
    {"bufferSize", &Settings::bufferSize, 4096},
    {"firstMessage", &Settings::firstMessage, 1},
    {"lastMessage", &Settings::lastMessage, 2147483647},
    {"attachments", &Settings::attachments, 1},
    {"wrap", &Settings::wrap, 72},
};

// Every number and flag that starts at 0 (readConfig has its own test).
const NumberField kZeroNumbers[] = {
    &Settings::mxMode,
    &Settings::probe,
    &Settings::securityLevel,
    &Settings::useSsl,
    &Settings::useTls,
    &Settings::retries,
    &Settings::importance,
    &Settings::html,
    &Settings::alternative,
    &Settings::inlineAttachments,
    &Settings::binary,
    &Settings::textMode,
    &Settings::uuencode,
    &Settings::eightBit,
    &Settings::raw,
    &Settings::messageId,
    &Settings::gmt,
    &Settings::hide,
    &Settings::limit,
    &Settings::dsn,
    &Settings::mdn,
    &Settings::receipt,
    &Settings::verify,
    &Settings::noMessage,
    &Settings::importBatch,
    &Settings::headersInText,
    &Settings::newsMode,
    &Settings::imapMode,
    &Settings::ignoreRefused,
    &Settings::noArchive,
    &Settings::remove,
    &Settings::undelete,
    &Settings::removeLists,
    &Settings::extract,
    &Settings::fromPatternNegated,
    &Settings::subjectPatternNegated,
    &Settings::browse,
    &Settings::purge,
    &Settings::unique,
    &Settings::uid,
    &Settings::showSize,
    &Settings::dh,
    &Settings::priv,
    &Settings::openList,
    &Settings::manual,
    &Settings::bodyStructure,
    &Settings::xit,
    &Settings::idle,
    &Settings::preauth,
    &Settings::cgi,
    &Settings::reply,
    &Settings::forward,
    &Settings::post,
    &Settings::get,
    &Settings::upload,
    &Settings::auth,
    &Settings::logout,
    &Settings::processedCount,
    &Settings::listChanged,
    &Settings::encodeBase64,
    &Settings::decodeBase64,
    &Settings::encodeQp,
    &Settings::decodeQp,
    &Settings::encodeUue,
    &Settings::decodeUue,
    &Settings::rawSocket,
    &Settings::sap,
    &Settings::noop,
    &Settings::ldapAsDns,
    &Settings::hash,
    &Settings::repeatSeconds,
    &Settings::verbose,
    &Settings::quiet,
};

void expectDefaults(const Settings& s) {
    for (const TextDefault& d : kTextDefaults) EXPECT_EQ(s.*d.field, d.value) << d.name;
    for (int i = 0; const auto field : kEmptyTexts) {
        EXPECT_TRUE((s.*field).empty()) << "empty text #" << i++;
    }
    for (const NumberDefault& d : kNumberDefaults) EXPECT_EQ(d.field.get(s), d.value) << d.name;
    for (int i = 0; const NumberField& field : kZeroNumbers) {
        EXPECT_EQ(field.get(s), 0) << "zero #" << i++;
    }
    EXPECT_TRUE(s.aliasNames.empty());
    EXPECT_TRUE(s.aliasValues.empty());
}

TEST(SettingsTest, StartsWithEveryDefault) {
    Settings s;
    expectDefaults(s);
    // Checked here because expectDefaults skips it; a new object starts at 0, while one that was
    // reset may hold another value.
    EXPECT_EQ(s.readConfig, 0);
}

TEST(SettingsTest, ResetRestoresDefaultsButKeepsReadConfigAndLabels) {
    Settings s;
    for (const TextDefault& d : kTextDefaults) s.*d.field = "changed";
    for (const auto field : kEmptyTexts) s.*field = "changed";
    // A value other than the default (a switch that starts on is turned off).
    for (const NumberDefault& d : kNumberDefaults) d.field.set(s, d.value == 1 ? 0 : 7);
    for (const NumberField& field : kZeroNumbers) field.set(s, 7);
    s.aliasNames.push_back("list");
    s.aliasValues.push_back("a@example.org");
    s.readConfig = 1;
    s.labels.set("STRING_Send", "Senden");

    s.reset();

    expectDefaults(s);
    EXPECT_EQ(s.readConfig, 1);
    EXPECT_EQ(s.labels.text("STRING_Send"), "Senden");
    s.readConfig = 0;
    s.reset();
    EXPECT_EQ(s.readConfig, 0);
}

TEST(SettingsTest, LocalFillerIsFiveLowerCaseLetters) {
    const std::string filler = Settings::kLocalFiller;
    // The length is asserted first because the loop below would pass without a single check on an
    // empty text.
    ASSERT_EQ(filler.size(), 5u);
    for (char c : filler) EXPECT_TRUE(c >= 'a' && c <= 'z') << filler;
}

TEST(LabelsTest, EveryKeyHasItsDefaultText) {
    const Labels labels;
    int count = 0;
    for (const Labels::Entry& entry : Labels::defaults()) {
        EXPECT_EQ(labels.text(entry.key), entry.defaultText) << entry.key;
        EXPECT_TRUE(entry.key.starts_with("STRING_")) << entry.key;
        ++count;
    }
    // The loop checks only the entries it finds, so a dropped entry would pass unseen without this
    // total. Adding or removing a label means changing the number.
    EXPECT_EQ(count, 32);
    EXPECT_EQ(labels.text("STRING_ReceiptTo"), "Disposition-Notification-To");
    EXPECT_EQ(labels.text("STRING_Deletemessage"), "Deleted message #");
    EXPECT_EQ(labels.text("STRING_UnDeletemessage"), "Undeleted message #");
    // Lookup ignores case: the loop above showed that each key in the table begins with upper-case
    // "STRING_".
    EXPECT_EQ(labels.text("string_folder"), "<== Folder");
    EXPECT_TRUE(labels.text("STRING_Nothing").empty());
    // The start of a key is not enough for text(): "STRING_Rep" begins "STRING_Reply" but matches
    // no whole key, so the result is empty.
    EXPECT_TRUE(labels.text("STRING_Rep").empty());
}

TEST(LabelsTest, LongestKeyAtTheStartOfALineWins) {
    const Labels labels;
    const struct {
        const char* line;
        const char* key;  // nullptr: no label
    } cases[] = {
        {"STRING_Reply Antworten", "STRING_Reply"},
        {"STRING_Replyto Antwort an", "STRING_Replyto"},
        {"string_replyto x", "STRING_Replyto"},
        {"STRING_Delete x", "STRING_Delete"},
        {"STRING_Deletemessage x", "STRING_Deletemessage"},
        {"STRING_UnDelete x", "STRING_UnDelete"},
        {"STRING_UnDeletemessage x", "STRING_UnDeletemessage"},
        {"STRING_Tox", "STRING_To"},  // a key matches on its own length
        {"STRING_T", nullptr},
        {" STRING_To x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const int index = labels.findLongestKeyAt(c.line);
        if (c.key == nullptr) {
            EXPECT_EQ(index, -1) << c.line;
        } else {
            ASSERT_GE(index, 0) << c.line;
            EXPECT_EQ(Labels::defaults()[index].key, c.key) << c.line;
        }
    }
}

TEST(LabelsTest, SetReplacesOnlyKnownKeys) {
    Labels labels;
    EXPECT_EQ(labels.set("string_to", "An"), 1);
    EXPECT_EQ(labels.text("STRING_To"), "An");
    EXPECT_EQ(labels.set("STRING_Unknown", "x"), 0);
    labels.setAt(labels.findLongestKeyAt("STRING_Cc x"), "Kopie");
    EXPECT_EQ(labels.text("STRING_Cc"), "Kopie");
    labels.setAt(-1, "ignored");
    labels.setAt(Labels::kCount, "ignored");
    for (const Labels::Entry& entry : Labels::defaults()) {
        if (entry.key != "STRING_To" && entry.key != "STRING_Cc") {
            EXPECT_EQ(labels.text(entry.key), entry.defaultText) << entry.key;
        }
    }
}

}  // namespace
}  // namespace vandra
