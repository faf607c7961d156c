// Text-focus reports: after a click or a key the server reads, off the main thread, which element
// has the keyboard focus and tells the device whether to show its keyboard; after Return in a
// text area, whether Return made a new line or sent the text.

#include "OrvantaHostCore/input/FocusReading.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"

namespace orvanta {
namespace {

// A key press has no place on the screen, so the key check hands this fixed point to the same
// reading path that a click uses.
constexpr Point keyCheckPoint = FocusReading::keyCheckPoint;

// Words for the log lines alone. The text kind leaves the switch for the last return, so every
// path gives a string.
const char* kindName(TextFieldKind kind) {
    switch (kind) {
    case TextFieldKind::secure:
        return "secure";
    case TextFieldKind::plain:
        return "plain";
    case TextFieldKind::text:
        break;
    }
    return "text";
}

using Weak = std::weak_ptr<HostSignalingServer>;
using WeakPeer = std::weak_ptr<HostPeer>;

// Reads the focus at the point on the focus queue and hands the facts to `then` on the main
// thread while check `generation` is the latest and the peer the session's.
void readFocus(const HostSignalingServer& server, Weak weak, WeakPeer weakPeer,
               std::int64_t generation, Point point,
               std::function<void(HostSignalingServer&, const std::shared_ptr<HostPeer>&,
                                  const std::optional<FocusFacts>&)>
                   then) {
    // The reader and the scheduler are copied here on the main thread, so the queued job never
    // touches the server, which may go away while the job waits.
    focusQueue().async([weak = std::move(weak), weakPeer = std::move(weakPeer), generation, point,
                        then = std::move(then), read = server.environment.focusFacts,
                        main = server.environment.scheduler] {
        auto facts = read(point);
        main->post([weak, weakPeer, generation, then, facts = std::move(facts)] {
            const auto server = weak.lock();
            const auto peer = weakPeer.lock();
            // Time has passed since the reading was asked for. A newer click or key, or the end of
            // the session, raises the counter: a reading started as 5 is dropped once the counter
            // stands at 6. The peer must also still be the session's, or the answer would go to a
            // connection that was replaced.
            if (!server || !peer || server->peer != peer || server->textFocusClick != generation)
                return;
            then(*server, peer, facts);
        });
    });
}

// Click and key checks both end here when a field is found. The server's own note of a text area
// and the multiline flag sent to the device come from one value, so the two can't disagree.
void sendTextFocus(HostSignalingServer& server, HostPeer& peer, const FocusFacts& facts,
                   TextFieldKind kind) {
    server.textAreaFocused = TextFocusRule::isTextArea(facts.role);
    ChannelMessage::TextFocus focus;
    focus.active = true;
    focus.kind = kind;
    // For the secure and plain kinds the field keeps its default, whatever the reading said.
    if (kind == TextFieldKind::text)
        focus.startsSentence = facts.startsSentence;
    focus.multiline = server.textAreaFocused;
    focus.box = TextFocusRule::box(facts.frame, Rect{server.displayOrigin,
                                                     {static_cast<double>(server.pixelWidth),
                                                      static_cast<double>(server.pixelHeight)}});
    peer.sendChannelMessage(focus);
}

// Answers one reading after a click; true when the device was told of a text field.
bool answerClick(HostSignalingServer& server, HostPeer& peer,
                 const std::optional<FocusFacts>& facts, bool first, Point point) {
    // An empty reading goes through the rule too, and is logged as "nothing".
    const auto answer = TextFocusRule::afterClick(facts, point);
    const std::string role = facts ? facts->role : "nothing";
    const std::string line = "host: focus after click → " + role + " (keyboard: ";
    switch (answer.action) {
    case TextFocusAnswer::Action::keep:
        Log::line(line + "as it is)");
        return false;
    case TextFocusAnswer::Action::close:
        Log::line(line + "no)");
        // A field may take its focus a moment after the click; only a second reading that
        // still finds none closes the keyboard.
        if (!first) {
            // The server's note is cleared along with the message, whose default values stand for
            // no focused field.
            server.textAreaFocused = false;
            peer.sendChannelMessage(ChannelMessage::TextFocus{});
        }
        return false;
    case TextFocusAnswer::Action::open:
        break;
    }
    Log::line(line + kindName(answer.kind) + ")");
    // Reading through facts here relies on the rule answering open only when there is a reading.
    sendTextFocus(server, peer, *facts, answer.kind);
    return true;
}

// Runs at most twice for one click: with first true, then, if that reading opened nothing, once
// more with first false.
void clickCheckStep(Weak weak, WeakPeer weakPeer, std::int64_t generation, Point point,
                    bool first) {
    const auto server = weak.lock();
    // Checked before the queue is used, so an outdated check costs no reading.
    if (!server || server->textFocusClick != generation)
        return;
    readFocus(*server, weak, weakPeer, generation, point,
              [weak, weakPeer, generation, point, first](HostSignalingServer& server,
                                                         const std::shared_ptr<HostPeer>& peer,
                                                         const std::optional<FocusFacts>& facts) {
                  // The answer comes first in the condition because it does the logging and
                  // sending, which the second reading needs as well; only then does first decide
                  // whether to go on.
                  if (answerClick(server, *peer, facts, first, point) || !first)
                      return;
                  // The second step keeps the same generation, so a click or key during the pause
                  // cancels it.
                  server.environment.scheduler->after(
                      server.environment.focusChecks.again, [weak, weakPeer, generation, point] {
                          clickCheckStep(weak, weakPeer, generation, point, false);
                      });
              });
}

} // namespace

void HostSignalingServer::scheduleClickFocusCheck(const std::shared_ptr<HostPeer>& checked,
                                                  Point point) {
    // Raising the counter outdates whatever check is still waiting, of a click or a key. The timer
    // holds only weak references, so it keeps neither server nor peer alive.
    const std::int64_t generation = ++textFocusClick;
    environment.scheduler->after(
        environment.focusChecks.first,
        [weak = weak_from_this(), weakPeer = WeakPeer(checked), generation, point] {
            clickCheckStep(weak, weakPeer, generation, point, true);
        });
}

// Shares the counter with clicks: in a quick run of keys each one outdates the check before it,
// and only the last leads to a reading. There is no second reading.
void HostSignalingServer::scheduleKeyFocusCheck(const std::shared_ptr<HostPeer>& checked) {
    const std::int64_t generation = ++textFocusClick;
    environment.scheduler->after(
        environment.focusChecks.again,
        [weak = weak_from_this(), weakPeer = WeakPeer(checked), generation] {
            const auto server = weak.lock();
            if (!server || server->textFocusClick != generation)
                return;
            readFocus(*server, weak, weakPeer, generation, keyCheckPoint,
                      [](HostSignalingServer& server, const std::shared_ptr<HostPeer>& peer,
                         const std::optional<FocusFacts>& facts) {
                          const auto answer = TextFocusRule::afterKey(facts);
                          // A key can only open the keyboard; any other answer leaves the device
                          // and the text area note as they were.
                          if (answer.action != TextFocusAnswer::Action::open)
                              return;
                          Log::line("host: focus after a key → " + facts->role +
                                    " (keyboard: " + kindName(answer.kind) + ")");
                          sendTextFocus(server, *peer, *facts, answer.kind);
                      });
        });
}

// Not tied to the focus counter, so a later click or key doesn't drop it; only a changed peer or a
// lost server does.
void HostSignalingServer::startReturnCheck(std::int64_t before,
                                           const std::shared_ptr<HostPeer>& checked) {
    environment.scheduler->after(environment.returnCheck, [weak = weak_from_this(),
                                                           weakPeer = WeakPeer(checked), before,
                                                           count = environment.characterCount,
                                                           main = environment.scheduler] {
        focusQueue().async([weak, weakPeer, before, count, main] {
            const auto after = count();
            // Without a count there is nothing to compare, and the device gets no result.
            if (!after)
                return;
            main->post([weak, weakPeer, before, after = *after] {
                const auto server = weak.lock();
                const auto peer = weakPeer.lock();
                if (!server || !peer || server->peer != peer)
                    return;
                // With 12 characters before, 13 after means a new line, while 0 means sent; an
                // unchanged 12 counts as sent too.
                const bool line = after > before;
                Log::line(std::string("host: Return in a text area → ") +
                          (line ? "a new line" : "sent"));
                peer->sendReturnResult(line);
            });
        });
    });
}

} // namespace orvanta
