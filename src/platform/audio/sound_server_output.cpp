// The sound server's native protocol, as much of it as one playback stream
// needs: frames of a 20-byte descriptor and a payload, control packets as
// tagged values, and the samples themselves as frames on the stream's channel.
// The socket is blocking with a send timeout, and is read only when a reply is
// awaited or before a write, so that the server's notices never wake the
// device's thread between tones.
#include "platform/audio/sound_server_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace toetsrap {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Commands, by their numbers on the wire.
constexpr std::uint32_t kCommandError = 0;
constexpr std::uint32_t kCommandReply = 2;
constexpr std::uint32_t kCommandCreatePlaybackStream = 3;
constexpr std::uint32_t kCommandAuth = 8;
constexpr std::uint32_t kCommandSetClientName = 9;
constexpr std::uint32_t kCommandPlaybackStreamKilled = 64;

// The version whose messages are written here, without shared memory: the
// samples travel in the socket, which any server takes.
constexpr std::uint32_t kProtocolVersion = 32;
constexpr std::uint32_t kVersionMask = 0xFFFF;
constexpr std::uint32_t kControlChannel = 0xFFFFFFFF;
constexpr std::uint32_t kInvalidIndex = 0xFFFFFFFF;
constexpr std::uint32_t kServersChoice = 0xFFFFFFFF;
constexpr std::size_t kDescriptorBytes = 20;
constexpr std::size_t kCookieBytes = 256;
constexpr std::uint32_t kLargestFrame = 1 << 24;
constexpr std::uint8_t kSampleS16LittleEndian = 3;
constexpr std::uint8_t kSampleS16BigEndian = 4;
constexpr std::uint8_t kChannelMono = 0;
constexpr std::uint32_t kVolumeNormal = 0x10000;

// The stream's whole latency as asked of the server; it keeps about a
// quarter of it in the sink, so that a tone is heard some 10 ms after it is written.
constexpr int kTargetLatencyMs = 40;
// What the server waits for before it plays a burst: less than the silence
// every burst starts with.
constexpr int kStartThresholdMs = 5;
// How far ahead the device may write, and how often it tops up a long run of
// tones: the server holds what it is given, so only the clock limits this.
constexpr int kWriteAheadMs = 200;
constexpr int kTopUpMs = 50;
// A server answers at once; PipeWire's answers a new stream once its session
// manager has linked it. A wait is cut short when the device closes.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
constexpr auto kLongestUninterruptedWait = std::chrono::milliseconds(50);

void putBigEndian32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

std::uint32_t bigEndian32(const unsigned char* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
         std::uint32_t{in[3]};
}

std::uint32_t bytesFor(int milliseconds, int rateHz) {
  return static_cast<std::uint32_t>(rateHz / 1000 * milliseconds * 2);
}

// A control packet's values, each behind its type's tag byte.
class TagWriter {
 public:
  TagWriter& u8(std::uint8_t value) {
    bytes_.push_back('B');
    bytes_.push_back(value);
    return *this;
  }
  TagWriter& u32(std::uint32_t value) {
    bytes_.push_back('L');
    putBigEndian32(bytes_, value);
    return *this;
  }
  TagWriter& boolean(bool value) {
    bytes_.push_back(value ? '1' : '0');
    return *this;
  }
  TagWriter& string(std::string_view text) {
    bytes_.push_back('t');
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back('\0');
    return *this;
  }
  TagWriter& noString() {
    bytes_.push_back('N');
    return *this;
  }
  TagWriter& arbitrary(const unsigned char* data, std::size_t size) {
    bytes_.push_back('x');
    putBigEndian32(bytes_, static_cast<std::uint32_t>(size));
    bytes_.insert(bytes_.end(), data, data + size);
    return *this;
  }
  TagWriter& monoSampleSpec(std::uint8_t format, std::uint32_t rateHz) {
    bytes_.push_back('a');
    bytes_.push_back(format);
    bytes_.push_back(1);
    putBigEndian32(bytes_, rateHz);
    return *this;
  }
  TagWriter& monoChannelMap() {
    bytes_.push_back('m');
    bytes_.push_back(1);
    bytes_.push_back(kChannelMono);
    return *this;
  }
  TagWriter& monoVolume(std::uint32_t volume) {
    bytes_.push_back('v');
    bytes_.push_back(1);
    putBigEndian32(bytes_, volume);
    return *this;
  }
  // Text properties, each stored with its terminating NUL as the server expects.
  TagWriter& properties(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
    bytes_.push_back('P');
    for (const auto& [key, value] : list) {
      string(key);
      std::vector<unsigned char> stored(value.begin(), value.end());
      stored.push_back('\0');
      u32(static_cast<std::uint32_t>(stored.size()));
      arbitrary(stored.data(), stored.size());
    }
    return noString();
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Reads the values a reply carries; any mismatch fails this and every later read.
class TagReader {
 public:
  TagReader(const unsigned char* data, std::size_t size) : at_(data), end_(data + size) {}
  bool u32(std::uint32_t& value) {
    if (!take('L', 4)) return false;
    value = bigEndian32(at_ - 4);
    return true;
  }
  bool usec(std::uint64_t& value) {
    if (!take('U', 8)) return false;
    value = std::uint64_t{bigEndian32(at_ - 8)} << 32 | bigEndian32(at_ - 4);
    return true;
  }
  bool boolean() {
    if (!ok_ || at_ == end_ || (*at_ != '0' && *at_ != '1')) return ok_ = false;
    ++at_;
    return true;
  }
  bool string() {
    if (ok_ && at_ != end_ && *at_ == 'N') {
      ++at_;
      return true;
    }
    if (!take('t', 0)) return false;
    const auto* nul = static_cast<const unsigned char*>(std::memchr(at_, '\0', remaining()));
    if (nul == nullptr) return ok_ = false;
    at_ = nul + 1;
    return true;
  }
  bool sampleSpec() { return take('a', 6); }
  bool channelMap() {
    if (!take('m', 1)) return false;
    return skip(at_[-1]);
  }

 private:
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }
  bool skip(std::size_t count) {
    if (!ok_ || remaining() < count) return ok_ = false;
    at_ += count;
    return true;
  }
  bool take(unsigned char tag, std::size_t count) {
    if (!ok_ || remaining() < 1 + count || *at_ != tag) return ok_ = false;
    at_ += 1 + count;
    return true;
  }

  const unsigned char* at_;
  const unsigned char* end_;
  bool ok_ = true;
};

bool isNonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

class SoundServerOutput final : public SoundOutput {
 public:
  SoundServerOutput(int fd, int rateHz, const std::atomic<bool>& giveUp)
      : fd_(fd), rateHz_(rateHz), giveUp_(giveUp) {}
  ~SoundServerOutput() override { close(fd_); }  // the server ends the stream with the connection
  SoundServerOutput(const SoundServerOutput&) = delete;
  SoundServerOutput& operator=(const SoundServerOutput&) = delete;

  bool handshake(const std::vector<unsigned char>& cookie);

  std::int64_t bufferSamples() const override { return rateHz_ / 1000 * kWriteAheadMs; }
  std::int64_t periodSamples() const override { return rateHz_ / 1000 * kTopUpMs; }
  bool needsStart() const override { return false; }
  // Run dry, the server waits at its start threshold for the next burst.
  bool needsTail() const override { return false; }

  std::int64_t write(const std::int16_t* samples, std::int64_t count) override {
    if (!readWhatArrived() || gone_) return -EIO;
    const auto* data = reinterpret_cast<const unsigned char*>(samples);
    if (!sendFrame(channel_, data, static_cast<std::size_t>(count) * 2)) return -EIO;
    if (burstWritten_ == 0) burstStartedAt_ = SteadyClock::now();
    burstWritten_ += count;
    return count;
  }
  bool start() override { return true; }  // the server starts at the threshold
  bool delay(std::int64_t& samples) override {
    // The sink's latency, as the server set it up, behind what this burst
    // has written and the clock has not yet played.
    const std::chrono::duration<double> since = SteadyClock::now() - burstStartedAt_;
    const auto played = static_cast<std::int64_t>(since.count() * rateHz_);
    samples = sinkLatencySamples_ + std::max<std::int64_t>(0, burstWritten_ - played);
    return true;
  }
  bool playOut() override {
    burstWritten_ = 0;
    return !gone_;
  }
  bool restart() override { return true; }  // writes are never refused, so never stall
  bool recover(std::int64_t) override { return true; }

 private:
  bool sendAll(const std::vector<unsigned char>& bytes, bool withCredentials);
  // A frame: its descriptor (length, channel, a seek offset of 0 and flags 0:
  // samples go on after the last), then the payload.
  bool sendFrame(std::uint32_t channel, const unsigned char* payload, std::size_t size,
                 bool withCredentials = false) {
    frame_.clear();
    for (const std::uint32_t word : {static_cast<std::uint32_t>(size), channel, 0u, 0u, 0u}) {
      putBigEndian32(frame_, word);
    }
    frame_.insert(frame_.end(), payload, payload + size);
    return sendAll(frame_, withCredentials);
  }
  bool sendPacket(const TagWriter& packet, bool withCredentials = false) {
    return sendFrame(kControlChannel, packet.bytes().data(), packet.bytes().size(),
                     withCredentials);
  }
  // Takes in what the server has sent, waiting for it until the deadline if
  // asked to; false once the connection is lost or garbled.
  bool readWhatArrived(std::optional<SteadyClock::time_point> waitUntil = std::nullopt);
  void takeFrame(const unsigned char* payload, std::uint32_t size, std::uint32_t channel);
  // The reply's values after its command and tag, or nothing on an error or timeout.
  std::optional<std::vector<unsigned char>> awaitReply(std::uint32_t tag,
                                                       std::chrono::milliseconds timeout);
  std::optional<std::vector<unsigned char>> request(TagWriter& packet, std::uint32_t tag,
                                                    bool withCredentials = false) {
    if (!sendPacket(packet, withCredentials)) return std::nullopt;
    return awaitReply(tag, kAnswerTimeout);
  }

  int fd_;
  int rateHz_;
  const std::atomic<bool>& giveUp_;
  std::uint32_t version_ = kProtocolVersion;
  std::uint32_t channel_ = 0;
  std::uint32_t nextTag_ = 0;
  std::int64_t sinkLatencySamples_ = 0;
  std::int64_t burstWritten_ = 0;
  SteadyClock::time_point burstStartedAt_;
  bool gone_ = false;
  std::vector<unsigned char> inbox_;
  std::vector<unsigned char> frame_;
  // The reply awaited: its tag, and once it came, its command and values.
  std::uint32_t awaitedTag_ = 0;
  std::optional<std::pair<std::uint32_t, std::vector<unsigned char>>> reply_;
};

bool SoundServerOutput::sendAll(const std::vector<unsigned char>& bytes, bool withCredentials) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    iovec part{const_cast<unsigned char*>(bytes.data() + sent), bytes.size() - sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Who we are, which a server of the same user takes in place of its key.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))] = {};
    if (withCredentials && sent == 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_CREDENTIALS;
      header->cmsg_len = CMSG_LEN(sizeof(ucred));
      const ucred self{getpid(), getuid(), getgid()};
      std::memcpy(CMSG_DATA(header), &self, sizeof self);
    }
    const ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      gone_ = true;  // refused, or stuck past the send timeout: the stream is lost either way
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool SoundServerOutput::readWhatArrived(std::optional<SteadyClock::time_point> waitUntil) {
  for (;;) {
    if (waitUntil) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*waitUntil - SteadyClock::now());
      if (left.count() <= 0) return true;
      pollfd readable{fd_, POLLIN, 0};
      if (giveUp_.load(std::memory_order_relaxed)) return false;
      const int ready =
          poll(&readable, 1, static_cast<int>(std::min(left, kLongestUninterruptedWait).count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return ready == 0;
    }
    unsigned char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitUntil) return true;
      continue;
    }
    if (n <= 0) {
      gone_ = true;
      return false;
    }
    inbox_.insert(inbox_.end(), chunk, chunk + n);
    std::size_t at = 0;
    while (inbox_.size() - at >= kDescriptorBytes) {
      const std::uint32_t size = bigEndian32(&inbox_[at]);
      const std::uint32_t channel = bigEndian32(&inbox_[at + 4]);
      if (size > kLargestFrame) {
        gone_ = true;
        return false;
      }
      if (inbox_.size() - at - kDescriptorBytes < size) break;
      takeFrame(&inbox_[at + kDescriptorBytes], size, channel);
      at += kDescriptorBytes + size;
    }
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(at));
    if (gone_) return false;
    if (waitUntil && reply_) return true;
  }
}

void SoundServerOutput::takeFrame(const unsigned char* payload, std::uint32_t size,
                                  std::uint32_t channel) {
  if (channel != kControlChannel) return;  // a playback stream is sent no samples
  TagReader reader(payload, size);
  std::uint32_t command = 0;
  std::uint32_t tag = 0;
  if (!reader.u32(command) || !reader.u32(tag)) {
    gone_ = true;
    return;
  }
  if (command == kCommandPlaybackStreamKilled) {
    gone_ = true;
  } else if ((command == kCommandReply || command == kCommandError) && tag == awaitedTag_ &&
             !reply_) {
    reply_.emplace(command, std::vector<unsigned char>(payload + 10, payload + size));
  }
  // Requests for more, runs dry and starts need no answer: the device writes
  // by the clock, and what it writes the server keeps.
}

std::optional<std::vector<unsigned char>> SoundServerOutput::awaitReply(
    std::uint32_t tag, std::chrono::milliseconds timeout) {
  awaitedTag_ = tag;
  reply_.reset();
  const auto deadline = SteadyClock::now() + timeout;
  while (!reply_ && !gone_ && SteadyClock::now() < deadline) {
    if (!readWhatArrived(deadline)) break;
  }
  if (!reply_ || reply_->first != kCommandReply) return std::nullopt;
  return std::move(reply_->second);
}

bool SoundServerOutput::handshake(const std::vector<unsigned char>& cookie) {
  std::vector<unsigned char> key = cookie;
  key.resize(kCookieBytes, 0);
  std::uint32_t tag = nextTag_++;
  TagWriter auth;
  auth.u32(kCommandAuth).u32(tag).u32(kProtocolVersion).arbitrary(key.data(), key.size());
  const auto authorized = request(auth, tag, true);
  if (!authorized) return false;
  std::uint32_t serverVersion = 0;
  if (TagReader reader(authorized->data(), authorized->size()); !reader.u32(serverVersion)) {
    return false;
  }
  version_ = std::min(kProtocolVersion, serverVersion & kVersionMask);
  if (version_ < 13) return false;  // older than any server of the last fifteen years

  tag = nextTag_++;
  TagWriter name;
  name.u32(kCommandSetClientName).u32(tag).properties({{"application.name", "toetsrap"}});
  if (!request(name, tag)) return false;

  tag = nextTag_++;
  const std::uint8_t format =
      std::endian::native == std::endian::little ? kSampleS16LittleEndian : kSampleS16BigEndian;
  TagWriter create;
  create.u32(kCommandCreatePlaybackStream)
      .u32(tag)
      .monoSampleSpec(format, static_cast<std::uint32_t>(rateHz_))
      .monoChannelMap()
      .u32(kInvalidIndex)  // the default sink
      .noString()
      .u32(kServersChoice)  // the longest queue
      .boolean(false)       // not paused
      .u32(bytesFor(kTargetLatencyMs, rateHz_))
      .u32(bytesFor(kStartThresholdMs, rateHz_))
      .u32(kServersChoice)  // how much missing before the server asks for more
      .u32(kInvalidIndex)   // in step with no other stream
      .monoVolume(kVolumeNormal);
  // Remapping, format, rate and channel fixing, moving, variable rate: all as the server likes.
  for (int i = 0; i < 7; ++i) create.boolean(false);
  create
      .boolean(false)  // not muted
      .boolean(true)   // the latency asked for is the whole stream's
      .properties({{"media.name", "toetsrap"}});
  if (version_ >= 14) create.boolean(false).boolean(false);  // the server's volume; usual requests
  if (version_ >= 15) create.boolean(false).boolean(false).boolean(false);
  if (version_ >= 17) create.boolean(false);  // volume not relative
  if (version_ >= 18) create.boolean(false);  // no passthrough
  if (version_ >= 21) create.u8(0);           // the sample format above, no others
  const auto created = request(create, tag);
  if (!created) return false;
  TagReader reader(created->data(), created->size());
  std::uint32_t sinkInput = 0;
  std::uint32_t missing = 0;
  std::uint32_t attribute = 0;
  std::uint32_t sinkIndex = 0;
  std::uint64_t sinkLatencyUs = 0;
  bool read = reader.u32(channel_) && reader.u32(sinkInput) && reader.u32(missing);
  for (int i = 0; i < 4; ++i) read = read && reader.u32(attribute);  // the buffer as granted
  read = read && reader.sampleSpec() && reader.channelMap() && reader.u32(sinkIndex) &&
         reader.string() && reader.boolean() && reader.usec(sinkLatencyUs);
  if (!read) return false;
  sinkLatencySamples_ = static_cast<std::int64_t>(sinkLatencyUs) * rateHz_ / 1000000;
  return true;
}

}  // namespace

std::vector<std::string> soundServerSockets() {
  std::vector<std::string> sockets;
  if (const char* servers = std::getenv("PULSE_SERVER"); isNonEmpty(servers)) {
    // Addresses apart by blanks; only those on this machine, over a socket file.
    std::string_view list(servers);
    while (!list.empty()) {
      const std::size_t start = list.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      list.remove_prefix(start);
      std::string_view address = list.substr(0, list.find_first_of(" \t"));
      list.remove_prefix(address.size());
      if (address.starts_with("{")) {
        const std::size_t close = address.find('}');
        address = close == std::string_view::npos ? std::string_view{} : address.substr(close + 1);
      }
      if (address.starts_with("unix:")) address.remove_prefix(5);
      if (address.starts_with("/")) sockets.emplace_back(address);
    }
    return sockets;
  }
  std::filesystem::path dir;
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); isNonEmpty(runtime)) {
    dir = runtime;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); isNonEmpty(xdg)) {
    dir = std::filesystem::path(xdg) / "pulse";
  } else {
    return sockets;
  }
  std::error_code error;
  if (std::filesystem::is_socket(dir / "native", error))
    sockets.push_back((dir / "native").string());
  return sockets;
}

std::vector<unsigned char> soundServerCookie() {
  std::vector<std::filesystem::path> candidates;
  if (const char* file = std::getenv("PULSE_COOKIE"); isNonEmpty(file))
    candidates.emplace_back(file);
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); isNonEmpty(config)) {
    candidates.push_back(std::filesystem::path(config) / "pulse" / "cookie");
  }
  if (const char* home = std::getenv("HOME"); isNonEmpty(home)) {
    candidates.push_back(std::filesystem::path(home) / ".config" / "pulse" / "cookie");
    candidates.push_back(std::filesystem::path(home) / ".pulse-cookie");
  }
  // Read with the system's calls: the library's file streams would bring
  // their locales into a program that has no other use for them.
  for (const std::filesystem::path& file : candidates) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    std::vector<unsigned char> cookie(kCookieBytes);
    std::size_t got = 0;
    while (got < kCookieBytes) {
      const ssize_t n = read(fd, cookie.data() + got, kCookieBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got == kCookieBytes) return cookie;
  }
  return std::vector<unsigned char>(kCookieBytes, 0);
}

std::unique_ptr<SoundOutput> openSoundServerOutput(const std::string& socketPath, int rateHz,
                                                   const std::vector<unsigned char>& cookie,
                                                   const std::atomic<bool>& giveUp) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto output = std::make_unique<SoundServerOutput>(fd, rateHz, giveUp);
  // A server that stops reading must not hold the device's thread for long.
  const timeval sendTimeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  if (!output->handshake(cookie)) return nullptr;
  return output;
}

}  // namespace toetsrap
