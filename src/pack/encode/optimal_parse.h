// The optimal parse: the cheapest way, under a cost model, to send a stretch of
// bytes as literals and matches.
//
// The match tree is asked once per position for its candidates, which a table keeps;
// then each pass walks the stretch from its end to its start and finds, for every
// position, the cheapest way to send everything from there to the end: a literal and
// the rest, or a match of any length the candidates offer and the rest. Reading the
// choices from the start gives the parse. Passes are cheap, so the caller iterates:
// the statistics of one parse price the next.
//
// Where the tree reports a match of `long_match` bytes or more, the match is taken as
// it is: the positions it covers are inserted into the tree but not searched, and
// offer only literals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/encode/cost_model.h"
#include "pack/encode/match_tree.h"
#include "pack/encode/token.h"

namespace qov::pack {

// The candidates of every position of one stretch of the data.
class CandidateTable {
public:
    // Inserts positions [begin, end) into the tree, in order, and keeps their candidates.
    void collect(MatchTree& tree, size_t begin, size_t end, unsigned long_match);

    size_t begin() const { return begin_; }
    size_t end() const { return begin_ + first_.size() - 1; }
    std::span<const MatchCandidate> at(size_t pos) const {
        const size_t i = pos - begin_;
        return {candidates_.data() + first_[i], candidates_.data() + first_[i + 1]};
    }

private:
    size_t begin_ = 0;
    std::vector<uint32_t> first_{0};  // by position − begin: index of its first candidate
    std::vector<MatchCandidate> candidates_;
};

// The cheapest parse of bytes [from, to) of `data`, a range inside the table's stretch,
// choosing among literals and the table's candidates (cut short at `to`).
std::vector<Token> cheapest_parse(const uint8_t* data, const CandidateTable& table, size_t from,
                                  size_t to, const CostModel& model);

// Reference: the same minimum found forward, position by position, relaxing every
// length of every candidate; gives the cost of the cheapest parse only.
uint64_t cheapest_cost_reference(const uint8_t* data, const CandidateTable& table, size_t from,
                                 size_t to, const CostModel& model);

}  // namespace qov::pack
