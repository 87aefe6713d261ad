/*
 * Turns an attempt record into one block of text: the reading, a line with the result, and a table
 * of stages. Each stage becomes a row of five strings, with detailsOf folding its key and value
 * pairs into the last cell. The rows are all collected before the first is written, because a
 * column's width depends on its longest cell in the whole table.
 */
#include "ui/AttemptDetails.h"

#include <algorithm>
#include <array>
#include <vector>

#include "session/AttemptText.h"
#include "ui/ShownText.h"

namespace halvex {

namespace {

constexpr std::size_t kColumns = 5;
using Row = std::array<std::u16string, kColumns>;

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string number(int64_t value) { return ascii(std::to_string(value)); }

std::u16string detailsOf(const AttemptStage& stage) {
    std::u16string out;
    for (const StageDetail& d : stage.details) {
        if (!out.empty()) out += u"; ";
        out += shownText(d.key);
        out += u'=';
        out += shownText(d.value);
    }
    return out;
}

// Zero never reaches natTypeName; it is worded here as a type that was not measured.
std::u16string natTypeWords(int natType) {
    return natType == 0 ? std::u16string(u"not measured") : ascii(natTypeName(natType));
}

}  // namespace

std::u16string attemptDetailsText(const AttemptRecord& record, uint16_t languageId) {
    std::u16string out = shownText(readingOf(record, languageId));
    out += u"\n\nresult: ";
    out += number(resultNumber(record.result));
    out += u", ";
    out += number(record.totalMs);
    out += u" ms in all, NAT type here: ";
    out += natTypeWords(record.natType);
    out += u"\n\n";

    std::vector<Row> rows;
    rows.push_back({u"stage", u"try", u"outcome", u"ms", u"details"});
    for (const AttemptStage& stage : record.stages)
        rows.push_back({shownText(stage.name), stage.tryNumber > 0 ? number(stage.tryNumber) : std::u16string(),
                        ascii(outcomeName(stage.outcome)), number(stage.ms), detailsOf(stage)});

    // Blank-padded columns line up where the text is shown or pasted in a
    // fixed-width font; the last column is not padded.
    std::array<std::size_t, kColumns> width{};
    // The heading row is measured too, so a column is at least as wide as its heading. The last
    // width stays 0 and is not used.
    for (const Row& row : rows)
        for (std::size_t c = 0; c + 1 < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
    for (const Row& row : rows) {
        std::u16string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            line += row[c];
            // The width is the column's maximum, so this unsigned subtraction cannot wrap. With a
            // longest stage name of 11 characters, "stage" gets 11 - 5 + 2 = 8 blanks.
            if (c + 1 < kColumns) line.append(width[c] - row[c].size() + 2, u' ');
        }
        while (!line.empty() && line.back() == u' ') line.pop_back();
        out += line;
        out += u'\n';
    }
    return out;
}

}  // namespace halvex
