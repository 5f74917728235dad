// The voice benchmark's handover mode (VoiceHandover.cpp).
#pragma once

#include <string>

// The driver: `channels` channels of short calls for `minutes`, the server as the burst mode's
// child ("burst-server"); 0 when nothing was dropped and no handover misfiled more than one
// datagram.
int RunHandover(const char* self, int minutes, int channels, const std::string& root);
