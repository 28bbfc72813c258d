// A call that a stop from another thread ends at once for its caller.
//
// Why no request handle is ever used after another thread closed it: the stop never touches a
// request's handles. A synchronous WinHTTP wait cannot be cut short safely from outside: closing the
// handle from the stopping thread frees its value while the request thread may be just between its
// "still wanted?" test and its next call on it, and the process's next request (a report post, say)
// may be given that same value, so the request thread would read or close another request's data.
// Instead:
//   - the call runs on a thread of its own, which alone opens, uses and closes its handles (they are
//     owned by that thread's stack and closed as it unwinds);
//   - a stop only sets the call's own stop (a flag and an event); the call tests it before every
//     step that can wait on the network and, once it is set, makes no further call on its handles
//     but closes them and ends;
//   - the caller waits for the call or for the stop, whichever comes first, so it returns at once
//     even while the call still sits in a wait (under Wine a wait for the response or for more of a
//     body runs to its timeout); that wait ends by itself, within the request's timeouts, and the
//     call ends after it.
// So a handle value is only ever passed to WinHTTP by the thread that holds it open. The call must
// own, or share, everything it uses: it may outlive its caller.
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
    TimedOut, // the wait ran out first; the call goes on to its end by itself
    Failed,   // the call raised (out of memory, no thread or lock to be had): a failed request
  };
  How how = Done;
  uint32_t error = 0;  // Failed: ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_SYSTEM_RESOURCES (no thread), or
                       // ERROR_INTERNAL_ERROR for anything else
};

// Runs `call` with a stop of its own on a thread of its own, and waits for it or for `stop`, at most
// `waitMs` (its own stop is requested then too). Nothing the call raises leaves its thread. Without a
// thread to run on, the call does not run: it failed (ERROR_NOT_ENOUGH_MEMORY or
// ERROR_NO_SYSTEM_RESOURCES). Without an event to wait on, it runs here, with `stop` itself.
CallEnd RunStoppable(DownloadStop& stop, std::function<void(DownloadStop&)> call, DWORD waitMs = INFINITE);

// The result of a call that did not return by itself: ok false, with ERROR_WINHTTP_OPERATION_CANCELLED
// after a stop, ERROR_WINHTTP_TIMEOUT after the wait ran out, or the failure's error.
HttpResult UnfinishedResult(const CallEnd& end);

// Waits up to `ms` for the calls that stops left running on their threads to end (the process's
// next start must not meet their files still open); true when none is left.
bool WaitForStoppedCalls(DWORD ms);

}  // namespace http
