#include "net/http_client.h"

namespace sentrel::net {

// A line ends at "\r" at once, so a stream that ends its lines with "\r" is
// not held back until the next byte; a "\n" right after it, even in the next
// piece, is the same ending and is dropped.
void LineSplitter::feed(std::string_view bytes) {
  std::size_t pos = 0;
  if (pendingCr_ && !bytes.empty()) {
    pendingCr_ = false;
    if (bytes.front() == '\n') pos = 1;
  }
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", pos);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
    // One peer that never sends a line break must not grow memory without end.
    if (buffer_.size() + (stop - pos) > kMaxLine) throw HttpError("Line too long");
    buffer_.append(bytes.data() + pos, stop - pos);
    if (end == std::string_view::npos) break;
    ready_.push_back(std::move(buffer_));
    buffer_.clear();
    pos = end + 1;
    if (bytes[end] == '\r') {
      if (pos == bytes.size()) {
        pendingCr_ = true;
      } else if (bytes[pos] == '\n') {
        ++pos;
      }
    }
  }
}

void LineSplitter::finish() {
  pendingCr_ = false;
  if (!buffer_.empty()) {
    ready_.push_back(std::move(buffer_));
    buffer_.clear();
  }
}

std::optional<std::string> LineSplitter::next() {
  if (readPos_ >= ready_.size()) return std::nullopt;
  std::string line = std::move(ready_[readPos_++]);
  if (readPos_ == ready_.size()) {
    ready_.clear();
    readPos_ = 0;
  }
  return line;
}

}  // namespace sentrel::net
