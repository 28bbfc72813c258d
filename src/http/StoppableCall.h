// A call that a stop from another thread ends at once. Closing the request handle does not end every
// wait of a synchronous request (under Wine a wait for the response, or for more of a body, lasts its
// whole timeout), so the call runs on a thread of its own and the caller waits for it or for the
// stop, whichever comes first. A stop leaves the call to end by itself, with a stop of its own
// requested: the call must own, or share, everything it uses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "http/HttpClient.h"

namespace http {

// How a stoppable call ended.
struct CallEnd {
  enum How {
    Done,     // the call returned: its own result stands
    Stopped,  // the stop came first; the call goes on to its end by itself
    Failed,   // the call raised (out of memory, no thread or lock to be had): a failed request
  };
  How how = Done;
  uint32_t error = 0;  // Failed: ERROR_NOT_ENOUGH_MEMORY, or ERROR_INTERNAL_ERROR for anything else
};

// Runs `call` with a stop of its own on a thread of its own, and waits for it or for `stop`. Nothing
// the call raises leaves its thread. Without a thread to run on, the call runs here, with `stop`
// itself.
CallEnd RunStoppable(DownloadStop& stop, std::function<void(DownloadStop&)> call);

// The result of a call that did not return by itself: ok false, with ERROR_WINHTTP_OPERATION_CANCELLED
// after a stop, or the failure's error.
HttpResult UnfinishedResult(const CallEnd& end);

// Waits up to `ms` for the calls that stops left running on their threads to end (the process's
// next start must not meet their files still open); true when none is left.
bool WaitForStoppedCalls(DWORD ms);

}  // namespace http
