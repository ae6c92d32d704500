// The optimal parse: the candidate table and the cheapest path through a stretch.
#include "pack/encode/optimal_parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace qov::pack {

namespace {

// A token as one word, for choosing between two without a branch.
uint32_t token_bits(Token t) {
    uint32_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return bits;
}
Token token_of(uint32_t bits) {
    Token t;
    std::memcpy(&t, &bits, sizeof t);
    return t;
}

// The price of each position class under the model, by its nearest distance.
std::array<Cost, kPositionSymbols> class_prices(const CostModel& model) {
    std::array<Cost, kPositionSymbols> prices{};
    for (unsigned j = 0; j < kPositionSymbols; ++j) prices[j] = model.distance(j == 0 ? 1 : (1u << (j - 1)) + 1);
    return prices;
}

}  // namespace

void CandidateTable::collect(MatchTree& tree, size_t begin, size_t end, unsigned long_match) {
    begin_ = begin;
    first_.resize(end - begin + 1);
    first_[0] = 0;
    // The tree writes straight into the table, which keeps room for one more position
    // and keeps its size from one stretch to the next: growing it again would fill
    // every entry anew.
    size_t used = 0;
    candidates_.resize(std::max<size_t>(candidates_.size(), kMaxCandidates + (end - begin) / 2));
    // Held in locals, which the calls into the tree cannot change.
    MatchCandidate* candidates = candidates_.data();
    size_t room = candidates_.size();
    uint32_t* first = first_.data();  // by position - begin
    for (size_t pos = begin; pos < end;) {
        if (room - used < kMaxCandidates) {
            candidates_.resize(2 * room);
            candidates = candidates_.data();
            room = candidates_.size();
        }
        // Most positions go in runs, in one loop inside the tree; this loop takes them one
        // at a time near the data's end (and everywhere for a tree that bounds its reads,
        // the reference the runs are held to).
        const size_t reached = tree.find_run(pos, end, long_match, candidates, room, used, first, begin);
        if (reached != pos) {
            pos = reached;
            continue;
        }
        MatchCandidate* found = candidates + used;
        const unsigned count = tree.find(pos, found);
        used += count;
        ++pos;
        first[pos - begin] = static_cast<uint32_t>(used);
        if (count == 0 || found[count - 1].length < long_match) continue;
        // A long match is taken as it stands: the positions inside are only inserted.
        const size_t covered_end = std::min(end, pos - 1 + found[count - 1].length);
        for (; pos < covered_end; ++pos) {
            tree.skip(pos);
            first[pos + 1 - begin] = static_cast<uint32_t>(used);
        }
    }
}

std::vector<Token> cheapest_parse(const uint8_t* data, const CandidateTable& table, size_t from,
                                  size_t to, const CostModel& model) {
    const size_t n = to - from;
    // By position: the cost of sending everything from there to the end, and the
    // first token of that cheapest way. Kept by the thread from one call to the next
    // (every entry read is written first).
    thread_local std::vector<Cost> cost_to_end;
    thread_local std::vector<Token> first;
    cost_to_end.resize(n + 1);
    first.resize(n + 1);
    cost_to_end[n] = 0;
    const Cost* length_price = model.length_prices();
    const std::array<Cost, kPositionSymbols> class_price = class_prices(model);
    for (size_t i = n; i-- > 0;) {
        const uint8_t byte = data[from + i];
        Cost best = model.literal(byte) + cost_to_end[i + 1];
        uint32_t best_token = token_bits(Token::literal(byte));
        // Every length up to the room left, each with the nearest distance reaching
        // it: per candidate the cheapest of its lengths, then its distance's price.
        const unsigned room = static_cast<unsigned>(std::min<size_t>(n - i, kMaxMatch));
        const Cost* rest = cost_to_end.data() + i;
        unsigned length = kMinMatch;
        for (const MatchCandidate& c : table.at(from + i)) {
            const unsigned last = std::min<unsigned>(c.length, room);
            if (last < length) break;  // no room for a match here
            Cost cheapest = length_price[length] + rest[length];
            unsigned cheapest_length = length;
            for (++length; length <= last; ++length) {
                const Cost cost = length_price[length] + rest[length];
                if (cost < cheapest) {
                    cheapest = cost;
                    cheapest_length = length;
                }
            }
            const Cost cost = cheapest + class_price[position_class_by_scan(c.distance - 1u)];
            // Kept without a branch: which candidate is cheapest, the data decides.
            uint32_t match = token_bits(Token::match(cheapest_length, c.distance));
            asm("" : "+r"(match));  // made before the choice, so that GCC selects rather than branches
            const bool cheaper = cost < best;
            best = cheaper ? cost : best;
            best_token = cheaper ? match : best_token;
            if (last == room) break;
        }
        cost_to_end[i] = best;
        first[i] = token_of(best_token);
    }
    std::vector<Token> tokens;
    for (size_t i = 0; i < n;) {
        const Token t = first[i];
        tokens.push_back(t);
        i += t.is_literal() ? 1 : t.length;
    }
    return tokens;
}

uint64_t cheapest_cost_reference(const uint8_t* data, const CandidateTable& table, size_t from,
                                 size_t to, const CostModel& model) {
    const size_t n = to - from;
    constexpr uint64_t kUnreached = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> cost_to(n + 1, kUnreached);
    cost_to[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        auto relax = [&](size_t target, uint64_t cost) {
            cost_to[target] = std::min(cost_to[target], cost_to[i] + cost);
        };
        relax(i + 1, model.literal(data[from + i]));
        unsigned previous = kMinMatch - 1;
        for (const MatchCandidate& c : table.at(from + i)) {
            for (unsigned length = previous + 1; length <= c.length && i + length <= n; ++length)
                relax(i + length, model.match(length, c.distance));
            previous = c.length;
        }
    }
    return cost_to[n];
}

}  // namespace qov::pack
