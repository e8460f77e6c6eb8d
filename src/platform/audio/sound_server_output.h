// A playback stream on the user's sound server, spoken to directly over its
// local socket in the server's native protocol (PulseAudio's, which PipeWire
// also serves). Without a client library the program maps no further shared
// libraries for sound on a desktop: the protocol's few messages for one
// stream are all it needs.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sound_output.h"

namespace toetsrap {

// The local sockets of the user's sound server, in the order to try: each
// unix address in PULSE_SERVER; without it, the server's socket in
// PULSE_RUNTIME_PATH or XDG_RUNTIME_DIR, when it is there.
std::vector<std::string> soundServerSockets();

// The 256-byte key the server may ask for (PULSE_COOKIE, then the server's
// cookie file in the user's configuration); zeros when there is none, which
// a server of the same user accepts, since the socket carries who we are.
std::vector<unsigned char> soundServerCookie();

// Null when nothing at socketPath answers as a sound server within two
// seconds, or it refuses the stream, or giveUp is set meanwhile. The stream
// keeps giveUp, so that no later wait for the server outlasts it either.
std::unique_ptr<SoundOutput> openSoundServerOutput(const std::string& socketPath, int rateHz,
                                                   const std::vector<unsigned char>& cookie,
                                                   const std::atomic<bool>& giveUp);

}  // namespace toetsrap
