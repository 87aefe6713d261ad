#pragma once
// The rules that turn an AttemptRecord into plain words: one table, looked
// through in order; the first row whose result matches and whose condition
// holds gives the text. Every ResultCode has a row.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "session/AttemptRecord.h"

namespace halvex {

struct ReadingRule {
    ResultCode result;
    std::string_view when;                     // the condition in words (tests, docs)
    bool (*applies)(const AttemptRecord& r);  // nullptr: always
    // The text per language; an empty one falls back to English. Fields in
    // braces are filled from the record: {nat} this side's NAT type, {ms}
    // the connect time, {lookups}, {tries}, {port}, {code}.
    std::string_view english, chineseTraditional, chineseSimplified, japanese;
};

std::span<const ReadingRule> readingRules();

// The row that reads this record, or nullptr for a result no row knows
// (a number outside the table; readingOf then answers a generic sentence).
const ReadingRule* readingRuleFor(const AttemptRecord& record);

}  // namespace halvex
