// The frame scanner behind the WebSocket frame limit.
#include "ws_frame_limit.hpp"

#include <algorithm>

namespace qw {

// Follows a connection's bytes in whatever pieces they come: past the HTTP response to its blank
// line, then header by header, counting payloads down without storing them. The position lives in
// the members, so a call may stop in mid-header, and the bytes must be passed once and in order.
// Once a frame is over the limit, each later call returns false without reading.
bool FrameScanner::scan(const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && !over_;) {
        switch (phase_) {
        case Phase::response: {
            static constexpr std::array<unsigned char, 4> END = {'\r', '\n', '\r', '\n'};
            const unsigned char c = bytes[i++];
            if (c == END[matched_]) {
                if (++matched_ == END.size()) phase_ = Phase::header;
            } else {
                // A '\r' that breaks one match may begin the next: "\r\r\n\r\n" still ends the
                // response.
                matched_ = c == '\r' ? 1 : 0;
            }
            break;
        }
        case Phase::header:
            header_[header_size_++] = bytes[i++];
            if (header_size_ == header_length()) end_of_header();
            break;
        case Phase::payload: {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size - i));
            i += take;
            payload_left_ -= take;
            if (payload_left_ == 0) phase_ = Phase::header;
            break;
        }
        }
    }
    return !over_;
}

// 2 bytes, then 2 or 8 bytes of extended length, then a 4-byte mask key.
std::size_t FrameScanner::header_length() const {
    // The second byte tells the rest, so the answer grows once it is in: from 2 up to 14 for a
    // masked 64-bit length.
    if (header_size_ < 2) return 2;
    const unsigned length7 = header_[1] & 0x7f;
    const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    const std::size_t mask = (header_[1] & 0x80) != 0 ? 4 : 0;
    return 2 + extended + mask;
}

void FrameScanner::end_of_header() {
    const unsigned length7 = header_[1] & 0x7f;
    std::uint64_t length = length7;
    if (length7 >= 126) {
        const std::size_t bytes = length7 == 126 ? 2 : 8;
        length = 0;
        for (std::size_t k = 0; k < bytes; ++k) length = (length << 8) | header_[2 + k];
    }
    header_size_ = 0;
    // Judged on the announced length, before any payload is counted; a frame of exactly frame_max_
    // passes.
    if (length > frame_max_) {
        over_ = true;
        return;
    }
    payload_left_ = length;
    phase_ = length == 0 ? Phase::header : Phase::payload;
}

}  // namespace qw
