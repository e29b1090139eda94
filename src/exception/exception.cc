#include "exception/exception.h"

#include <unwind.h>

#include <utility>

namespace {

struct FrameSink {
  std::uintptr_t* frames;
  std::size_t capacity;
  std::size_t count;
  bool skipped_own_frame;
};

_Unwind_Reason_Code RecordFrame(_Unwind_Context* context, void* arg) {
  auto* sink = static_cast<FrameSink*>(arg);
  // The first frame is this constructor; the raise site is its caller.
  if (!sink->skipped_own_frame) {
    sink->skipped_own_frame = true;
    return _URC_NO_REASON;
  }
  const auto address = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
  if (address == 0 || sink->count == sink->capacity) return _URC_END_OF_STACK;
  sink->frames[sink->count++] = address;
  return _URC_NO_REASON;
}

}  // namespace

// Not inlined, so that the frame skipped above is always this one.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)) {
  FrameSink sink{frames_.data(), frames_.size(), 0, false};
  _Unwind_Backtrace(RecordFrame, &sink);
  frame_count_ = sink.count;
}
