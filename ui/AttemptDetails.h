#pragma once
// The details of a failed attempt's error box: what the attempt did, for
// the user to read and to copy into a support request. The box's own title
// and text stay as they are; these go under them, folded.
#include <cstdint>
#include <string>

#include "session/AttemptRecord.h"

namespace halvex {

// The reading of the record (readingOf, in the language of languageId where
// it has a text), a line with the result, the time taken and this side's NAT
// type, then the stage table, one stage a line, columns padded with blanks:
//
//   stage           try  outcome  ms    details
//   nat-type        1    ok       312   nat_type=6
//   udt-connect     2    failed   3004  local_port=9124; peer=198.51.100.9:4000; ...
//
// Headings, stage names, outcomes and detail keys are the record's own
// English words in every language. Every text of the record passes through
// shownText, so no control byte and no whole directory name gets through.
std::u16string attemptDetailsText(const AttemptRecord& record, uint16_t languageId);

}  // namespace halvex
