// The optimal parse: the candidate table and the cheapest path through a stretch.
#include "pack/encode/optimal_parse.h"

#include <algorithm>
#include <limits>

namespace qov::pack {

void CandidateTable::collect(MatchTree& tree, size_t begin, size_t end, unsigned long_match) {
    begin_ = begin;
    first_.assign(1, 0);
    first_.reserve(end - begin + 1);
    candidates_.clear();
    MatchCandidate found[kMaxCandidates];
    for (size_t pos = begin; pos < end;) {
        const unsigned count = tree.find(pos, found);
        candidates_.insert(candidates_.end(), found, found + count);
        first_.push_back(static_cast<uint32_t>(candidates_.size()));
        ++pos;
        if (count == 0 || found[count - 1].length < long_match) continue;
        // A long match is taken as it stands: the positions inside are only inserted.
        const size_t covered_end = std::min(end, pos - 1 + found[count - 1].length);
        for (; pos < covered_end; ++pos) {
            tree.skip(pos);
            first_.push_back(static_cast<uint32_t>(candidates_.size()));
        }
    }
}

namespace {

// The cheapest way to send the bytes from one position to the end: its cost, and the
// first token.
struct Step {
    Cost cost_to_end;
    Token first;
};

}  // namespace

std::vector<Token> cheapest_parse(const uint8_t* data, const CandidateTable& table, size_t from,
                                  size_t to, const CostModel& model) {
    const size_t n = to - from;
    std::vector<Step> steps(n + 1);
    steps[n] = {0, Token::literal(0)};
    for (size_t i = n; i-- > 0;) {
        const uint8_t byte = data[from + i];
        Step best{model.literal(byte) + steps[i + 1].cost_to_end, Token::literal(byte)};
        // Every length up to the room left, each with the nearest distance reaching it.
        const unsigned room = static_cast<unsigned>(std::min<size_t>(n - i, kMaxMatch));
        unsigned length = kMinMatch;
        for (const MatchCandidate& c : table.at(from + i)) {
            const Cost distance_cost = model.distance(c.distance);
            const unsigned last = std::min<unsigned>(c.length, room);
            for (; length <= last; ++length) {
                const Cost cost = model.length(length) + distance_cost + steps[i + length].cost_to_end;
                if (cost < best.cost_to_end) best = {cost, Token::match(length, c.distance)};
            }
            if (last == room) break;
        }
        steps[i] = best;
    }
    std::vector<Token> tokens;
    for (size_t i = 0; i < n;) {
        const Token t = steps[i].first;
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
