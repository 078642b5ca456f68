#include <glib.h>

#include <algorithm>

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
    if (!skipping_ && buffer_.size() + (stop - pos) > kMaxLine) {
      skipping_ = true;
      const std::size_t room = kCutLineHead - std::min(kCutLineHead, buffer_.size());
      buffer_.append(bytes.data() + pos, std::min(room, stop - pos));
      buffer_.resize(std::min(buffer_.size(), kCutLineHead));
    }
    if (skipping_) {
      // A line that goes on and on is no message: the stream is given up.
      skipped_ += stop - pos;
      if (skipped_ > kMaxSkipped) throw HttpError("Line too long");
    } else {
      buffer_.append(bytes.data() + pos, stop - pos);
    }
    if (end == std::string_view::npos) break;
    endLine();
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

void LineSplitter::endLine() {
  if (skipping_) {
    // Whole characters only: the head of a UTF-8 line stays UTF-8.
    const char* valid = nullptr;
    g_utf8_validate(buffer_.data(), static_cast<gssize>(buffer_.size()), &valid);
    if (valid && valid + 4 > buffer_.data() + buffer_.size())
      buffer_.resize(static_cast<std::size_t>(valid - buffer_.data()));
  }
  ready_.push_back(std::move(buffer_));
  cut_.push_back(skipping_);
  buffer_.clear();
  skipping_ = false;
  skipped_ = 0;
}

void LineSplitter::finish() {
  pendingCr_ = false;
  if (!buffer_.empty() || skipping_) endLine();
}

std::optional<std::string> LineSplitter::next() {
  if (readPos_ >= ready_.size()) return std::nullopt;
  lastCut_ = cut_[readPos_];
  std::string line = std::move(ready_[readPos_++]);
  if (readPos_ == ready_.size()) {
    ready_.clear();
    cut_.clear();
    readPos_ = 0;
  }
  return line;
}

}  // namespace sentrel::net
