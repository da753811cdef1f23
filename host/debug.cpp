/*
 * Formats diagnostics and sends each to one sink, the capturing vector or standard error, under a
 * single lock.
 */
#include "host/debug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace host {
namespace {

std::mutex trace_mutex;
std::vector<std::string>* captured = nullptr;  // guarded by trace_mutex

void Emit(const std::string& text) {
  std::lock_guard<std::mutex> lock(trace_mutex);
  if (captured) {
    captured->push_back(text);
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

}  // namespace

void DebugTrace(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf only measures and uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own; a format error gives a
  // negative size and empty text.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  Emit(text);
}

void DebugAssertFailed(const char* condition, const char* file, int line) {
  Emit(std::string("assertion failed: ") + condition + " (" + file + ":" + std::to_string(line) + ")\n");
}

namespace testing {
void CaptureDebugTrace(std::vector<std::string>* lines) {
  std::lock_guard<std::mutex> lock(trace_mutex);
  captured = lines;
}
}  // namespace testing

}  // namespace host
