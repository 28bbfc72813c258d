// A step whose failure must go no further than the step itself (a thread's body, a call from
// another process): whatever it raises is caught, logged and told by the result.
#pragma once

#include <functional>

enum class Raised { Nothing, OutOfMemory, Other };

// Runs `body`; what it raises is logged at Error under `module` as "<failure>: <why>" (why:
// "out of memory" for std::bad_alloc, what() for another std::exception, "unknown" else). Neither
// this nor its log line throws.
Raised RunCaught(const char* module, const wchar_t* failure, const std::function<void()>& body) noexcept;
