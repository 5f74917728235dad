// The exchange's recording channels: one count for the control messages, the voice datagrams, the
// channel rings and the loss report.
#pragma once

namespace recording {

// Channels 0 to 511 are recorded; any other channel number in a message or a datagram is ignored.
inline constexpr int kChannelCount = 512;

constexpr bool IsRecordingChannel(int ch) { return ch >= 0 && ch < kChannelCount; }

}  // namespace recording
