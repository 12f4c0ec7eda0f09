#pragma once
// Reads one PipeWire video node (the portal's shared screen) in shared-memory buffers of a raw
// 32-bit format and hands each picture, as NV12 at the asked size, to a callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/pixel_buffer.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct PipeWireState;

class PipeWireStream {
 public:
  using Deliver = std::function<void(const PixelBuffer&)>;
  // Called once, on the stream's thread, when the stream stops giving pictures for good (the
  // node went away, the connection broke, the stream failed), with the reason in plain words.
  using Ended = std::function<void(const std::string&)>;

  // Connects through `remote` (the portal's PipeWire socket) to node `node_id`. Pictures come
  // on PipeWire's thread, converted to `width` x `height`.
  static Result<std::unique_ptr<PipeWireStream>> open(UniqueFd remote, uint32_t node_id,
                                                      uint32_t width, uint32_t height,
                                                      Deliver deliver, Ended ended);
  // Stops the thread: nothing is delivered after this returns.
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

 private:
  explicit PipeWireStream(std::unique_ptr<PipeWireState> s);
  std::unique_ptr<PipeWireState> s_;
};

}  // namespace tcm
