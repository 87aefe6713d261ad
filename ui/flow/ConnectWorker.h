#pragma once
// One connection attempt, as the background worker runs it: read the two
// fields, build the device text, run the attempt with the progress bar
// going, then open the browser or explain the failure.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "session/AttemptRecord.h"
#include "session/ResultCode.h"
#include "ui/ConnectMessages.h"
#include "ui/UiTextTable.h"

namespace halvex {

struct FieldTexts {
    std::u16string id;
    std::u16string pin;
};

// The window operations the worker needs, called from the worker's thread
// in the order the user is to see them. A toolkit that allows window work
// only on its UI thread hands each call over there, keeping the order.
class ConnectWorkerView {
public:
    virtual ~ConnectWorkerView() = default;
    virtual FieldTexts readFields() = 0;
    // Returns when the user has closed the box. A failed attempt's box
    // carries its report as details.
    virtual void showErrorBox(const MessageBoxText& box) = 0;
    // Enables Connect and repaints it, so the enabled look shows at once.
    virtual void enableConnect() = 0;
    virtual void setConnectCaption(std::u16string_view caption) = 0;
    // Shows the progress bar and starts its timer (it may be going already,
    // since the LAN probe); stopProgress undoes both.
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual void hideDialog() = 0;
    // The notification-area icon's tip, after a success: how the tunnel
    // was reached.
    virtual void setTrayTip(std::u16string_view tip) = 0;
};

// The attempt itself: device text and local UDP port in, its result out
// (Ok: the tunnel stands; negative: the failure), and what it did, stage by
// stage, in record: the worker's record of this one attempt, which the
// window shows with the result.
using ConnectAttempt =
    std::function<ResultCode(std::string_view deviceText, int localPort, AttemptRecord& record)>;

// Runs one attempt. nowSeconds seeds the local port draw; languageId (the
// one texts was chosen by) picks the language of the report's reading.
// Answers -1 when no attempt was made (empty or unusable ID and PIN), 0
// otherwise.
int connectWorker(ConnectWorkerView& view, const UiTextTable& texts, uint16_t languageId,
                  const ConnectAttempt& attempt, int64_t nowSeconds);

}  // namespace halvex
