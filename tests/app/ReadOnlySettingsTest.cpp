// The drivers get the run's settings read-only: each takes them (or the one
// group it needs) as const, and the clients' mode switches leave them to the
// source that switches. A driver that wrote into the settings again would
// no longer compile against these checks.
#include <iosfwd>
#include <type_traits>

#include "receive/ListServer.h"
#include "receive/MessageView.h"
#include "receive/ReceiveDriver.h"
#include "run/Clients.h"
#include "run/SenderSetup.h"
#include "send/MessageBatch.h"
#include "send/SendDriver.h"
#include "settings/Settings.h"
#include "webmail/WebMailDriver.h"
#include "webmail/WebMailSend.h"

namespace vandra {
namespace {

using std::is_constructible_v;
using std::is_invocable_r_v;
using std::is_invocable_v;

// The drivers of a cycle.
static_assert(is_invocable_r_v<int, decltype(runSend), const Settings&, Clients&>);
static_assert(is_invocable_r_v<int, decltype(runReceive), const Settings&, Clients&>);
static_assert(is_invocable_r_v<int, decltype(runWebMail), const Settings&, Clients&>);
static_assert(is_invocable_r_v<int, decltype(runWebMailSend), const Settings&, Clients&,
                               std::ostream&, std::ostream&>);

// The objects below them.
static_assert(is_constructible_v<ReceiveDriver, const Settings&, Clients&, std::ostream&,
                                 std::ostream&, std::istream&>);
static_assert(is_constructible_v<MessageView, const Settings&, Clients&, MailboxReader&,
                                 MessageOutcome&, std::ostream&, std::ostream&>);
static_assert(is_constructible_v<ListServer, const Settings&, ListRecipients&, Clients&,
                                 MailboxReader&, std::ostream&, std::ostream&>);
static_assert(is_invocable_r_v<bool, decltype(ListServer::beginRun), const Settings&,
                               ListRecipients&, ListFileLock&, std::ostream&>);
static_assert(is_invocable_r_v<bool, decltype(ListServer::finishRun), const Settings&,
                               ListRecipients&, std::ostream&>);
static_assert(is_constructible_v<MessageBatch, const Settings&, MessageSender&>);
static_assert(
    is_constructible_v<WebMailDriver, const Settings&, Clients&, std::ostream&, std::ostream&>);

// The sender gets the message's group, never the whole settings to write.
static_assert(is_invocable_v<decltype(handToSender), const CompositionSettings&,
                             const ServerSettings&, int, MessageSender&>);

// The clients' mode switches move the clients only.
static_assert(is_invocable_v<decltype(&Clients::useImap), Clients&, const Settings&>);
static_assert(is_invocable_v<decltype(&Clients::useNews), Clients&>);
static_assert(is_invocable_v<decltype(&Clients::useLocalFile), Clients&>);
static_assert(is_invocable_v<decltype(&Clients::usePop3AndSmtp), Clients&>);
static_assert(!is_invocable_v<decltype(&Clients::useNews), Clients&, Settings&>);

// Each group is a part of the one Settings of a run, so a function can be
// handed one concern alone.
static_assert(std::is_base_of_v<ServerSettings, Settings>);
static_assert(std::is_base_of_v<CompositionSettings, Settings>);
static_assert(std::is_base_of_v<ReceiveSettings, Settings>);
static_assert(std::is_base_of_v<WebMailSettings, Settings>);
static_assert(std::is_base_of_v<RunSettings, Settings>);

}  // namespace
}  // namespace vandra
