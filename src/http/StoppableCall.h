// A call that a stop from another thread ends at once. Closing the request handle does not end every
// wait of a synchronous request (under Wine a wait for the response, or for more of a body, lasts its
// whole timeout), so the call runs on a thread of its own and the caller waits for it or for the
// stop, whichever comes first. A stop leaves the call to end by itself, with a stop of its own
// requested: the call must own, or share, everything it uses.
#pragma once

#include <functional>

#include "http/HttpClient.h"

namespace http {

// Runs `call` with a stop of its own on a thread of its own. True when the call is done; false when
// `stop` was requested first. Without a thread to run on, the call runs here, with `stop` itself.
bool RunStoppable(DownloadStop& stop, std::function<void(DownloadStop&)> call);

// The result of a call ended by a stop.
HttpResult StoppedResult();

}  // namespace http
