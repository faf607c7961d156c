// What one small piece costs the data-channel text joiner while it holds 16 KB and while it holds
// 1 MB of a text that never closes: a JSON string, and arrays nested ever deeper. Each byte is
// looked at once, so the two should cost about the same (the goal: within 3 times). It works to a
// time budget (tools/bench/Budget.h) and says how many pieces it timed; it reports and never fails
// on its figures, only when the joiner hands something on or drops the text before its limit.

#include "OrvantaKit/wire/TextMessageJoiner.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "tools/bench/Budget.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvanta;
using Steady = std::chrono::steady_clock;

// The size of the piece timed, as a device sends it.
constexpr std::size_t pieceSize = 64;
constexpr std::size_t smallHold = 16 * 1024;
// Room below the limit for the pieces timed.
constexpr std::size_t largeHold = WireLimits::channelMessage - 64 * 1024;
constexpr std::size_t mostPieces = 512;
// How long the whole run may take on a quiet machine.
constexpr double quietSeconds = 10;

struct Kind {
    const char* name;
    std::string opening;
    char filler;
};

// Microseconds per piece once `held` bytes are held; none when the joiner misbehaved.
std::optional<double> costWhileHolding(const bench::Budget& budget, const Kind& kind,
                                       std::size_t held, Steady::time_point until) {
    TextMessageJoiner joiner(WireLimits::channelMessage);
    std::string first = kind.opening;
    first.resize(held, kind.filler);
    if (joiner.take(SecretBytes(first.begin(), first.end())).message || joiner.waiting() != held)
        return std::nullopt;
    const SecretBytes piece(pieceSize, static_cast<std::uint8_t>(kind.filler));
    std::vector<double> each;
    while (each.size() < mostPieces && Steady::now() < until) {
        const auto start = Steady::now();
        const auto outcome = joiner.take(piece);
        each.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        if (outcome.message || outcome.dropped)
            return std::nullopt;
    }
    if (each.empty())
        return std::nullopt;
    const double mean = std::accumulate(each.begin(), each.end(), 0.0) / each.size();
    // The median leaves out the odd piece that moved the held bytes to a larger buffer.
    std::nth_element(each.begin(), each.begin() + each.size() / 2, each.end());
    const double median = each[each.size() / 2];
    budget.say("%s, %zu bytes held: %.2f µs per %zu-byte piece (median; mean %.2f µs; %zu "
               "pieces timed)",
               kind.name, held, median, pieceSize, mean, each.size());
    return median;
}

} // namespace

int main() {
    const bench::Budget budget("joiner-bench", quietSeconds);
    const Kind kinds[] = {
        {"a string that never closes", R"({"type":"clipboard","text":")", 'a'},
        {"ever deeper nesting", R"({"type":"clipboard","text":)", '['},
    };
    double weightLeft = 4;
    for (const auto& kind : kinds) {
        const auto small = costWhileHolding(budget, kind, smallHold, budget.share(1, weightLeft--));
        const auto large = costWhileHolding(budget, kind, largeHold, budget.share(1, weightLeft--));
        if (!small || !large) {
            budget.say("%s: the joiner handed something on or let the text go", kind.name);
            return 1;
        }
        budget.say("%s: 1 MB held costs %.2f × 16 KB held per piece (goal: 3 or less)", kind.name,
                   *large / *small);
    }
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return 0;
}
