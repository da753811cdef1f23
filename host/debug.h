// The class library's debug diagnostics: trace lines and assertions that
// report and carry on. Debug builds of a plug-in send them to the host
// (standard error unless a test captures them); under NDEBUG the macros
// compile to nothing.
#pragma once

#include <string>
#include <vector>

namespace host {

// One formatted trace line, as printf formats it.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports a failed assertion and returns: it never ends the process.
void DebugAssertFailed(const char* condition, const char* file, int line);

namespace testing {
// While set, trace lines and failed assertions are appended here instead of
// being written to standard error; null restores standard error.
void CaptureDebugTrace(std::vector<std::string>* lines);
}  // namespace testing

}  // namespace host

#ifdef NDEBUG
#define HOST_TRACE(...) ((void)0)
#define HOST_ASSERT(condition) ((void)0)
#else
#define HOST_TRACE(...) ::host::DebugTrace(__VA_ARGS__)
#define HOST_ASSERT(condition) \
  ((condition) ? (void)0 : ::host::DebugAssertFailed(#condition, __FILE__, __LINE__))
#endif
