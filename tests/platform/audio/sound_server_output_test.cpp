// The sound server's stream on its own: where the program looks for the
// server, what it sends as its key, peers on the socket that do not answer as
// a server should, and a real server taking samples until it goes away.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sound_server_output.h"
#include "support/scoped_env.h"
#include "support/scratch_directory.h"
#include "support/sound_server.h"

namespace toetsrap {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::SoundServer;

// For the tests in which the device does not give up: the flag stays false, so opening has to come
// to an end by itself.
const std::atomic<bool> kNeverGiveUp{false};

// A socket file the program could take for a server's.
void makeSocketFile(const std::filesystem::path& path) {
  // Binding creates the file, and closing the descriptor leaves it on disk. Nobody listens on it,
  // which is enough for a test that asks only which paths are named and never connects.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST(SoundServerSockets, AreFoundWhereTheEnvironmentSays) {
  testing::ScratchDirectory scratch;
  const std::filesystem::path runtime = scratch.path() / "run";
  const std::filesystem::path pulseDir = scratch.path() / "pa";
  std::filesystem::create_directories(runtime / "pulse");
  std::filesystem::create_directories(pulseDir);
  // Both places hold a socket throughout the table, so a case shows which one is preferred and not
  // merely which one exists.
  makeSocketFile(runtime / "pulse" / "native");
  makeSocketFile(pulseDir / "native");
  const std::string fromRuntime = (runtime / "pulse" / "native").string();
  const std::string fromPulseDir = (pulseDir / "native").string();
  const std::string pulseDirName = pulseDir.string();
  struct Case {
    const char* pulseServer;  // null: unset
    const char* pulseRuntime;
    bool runtimeDir;
    std::vector<std::string> sockets;
  };
  // An address list that is set but has nothing local in it gives an empty result, even with a
  // socket waiting in the runtime directory. An empty PULSE_SERVER, in contrast, counts as unset.
  // The paths under /tmp are not created here: listed addresses are expected back as written.
  const Case cases[] = {
      // Only addresses on this machine, in their order; a name in braces is the machine's.
      {"unix:/tmp/a /tmp/b", nullptr, true, {"/tmp/a", "/tmp/b"}},
      {"tcp:example.org:4713  {0123abcd}unix:/tmp/c", nullptr, true, {"/tmp/c"}},
      {"tcp:example.org", nullptr, true, {}},
      // Without PULSE_SERVER: the socket in PULSE_RUNTIME_PATH, else in the runtime directory.
      {nullptr, nullptr, true, {fromRuntime}},
      {"", nullptr, true, {fromRuntime}},
      {nullptr, pulseDirName.c_str(), true, {fromPulseDir}},
      {nullptr, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pulseServer != nullptr ? c.pulseServer : "(unset)");
    // Null and "" must stay apart here: null becomes nullopt, which unsets the variable, while ""
    // sets it to an empty value.
    ScopedEnv server("PULSE_SERVER", c.pulseServer != nullptr
                                         ? std::optional<std::string>(c.pulseServer)
                                         : std::nullopt);
    ScopedEnv pulseRuntime("PULSE_RUNTIME_PATH", c.pulseRuntime != nullptr
                                                     ? std::optional<std::string>(c.pulseRuntime)
                                                     : std::nullopt);
    ScopedEnv xdg("XDG_RUNTIME_DIR",
                  c.runtimeDir ? std::optional<std::string>(runtime.string()) : std::nullopt);
    EXPECT_EQ(soundServerSockets(), c.sockets);
  }
  // A runtime directory without the server's socket names none.
  std::filesystem::remove(runtime / "pulse" / "native");
  ScopedEnv server("PULSE_SERVER", std::nullopt);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
  EXPECT_TRUE(soundServerSockets().empty());
}

TEST(SoundServerCookie, IsTheFirstWholeKeyFoundOrZeros) {
  testing::ScratchDirectory scratch;
  const std::filesystem::path home = scratch.path();
  std::filesystem::create_directories(home / ".config" / "pulse");
  std::vector<unsigned char> key(256);
  // 7 is odd, so the 256 bytes are all different, wrapping past 255 (index 36 gives 253, index 37
  // gives 4). A key read from the wrong offset or in the wrong order would not compare equal.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the key is looked for.
  std::ofstream(home / ".config" / "pulse" / "cookie", std::ios::binary)
      .write(reinterpret_cast<const char*>(key.data()), 256);
  std::ofstream(home / "short") << "too short";
  ScopedEnv h("HOME", home.string());
  // With XDG_CONFIG_HOME unset, the key is looked for in .config under the HOME set above.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  {
    // The nine bytes of this file are neither padded nor returned as they are; the search goes on
    // to the whole key under HOME.
    ScopedEnv cookie("PULSE_COOKIE", (home / "short").string());  // not a whole key: passed over
    EXPECT_EQ(soundServerCookie(), key);
  }
  // Now neither place has a key. The result still has the full 256 bytes, so a caller need not
  // handle a missing key separately.
  std::filesystem::remove(home / ".config" / "pulse" / "cookie");
  ScopedEnv cookie("PULSE_COOKIE", std::nullopt);
  EXPECT_EQ(soundServerCookie(), std::vector<unsigned char>(256, 0));
}

// A peer on a socket of this test that takes one connection and then does
// what the case says with it.
class Peer {
 public:
  // The socket is bound and listening before the constructor returns, so a client can connect
  // straight away, even if the thread has not reached accept yet. The behaviour is copied into the
  // thread and does not depend on the caller's argument staying alive.
  Peer(const std::filesystem::path& path, std::function<void(int)> behaviour) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    thread_ = std::thread([this, behaviour] {
      const int fd = accept(listener_, nullptr, nullptr);
      // Accept fails when the destructor shuts the listener down before anyone has connected; the
      // behaviour is then not run.
      if (fd < 0) return;
      behaviour(fd);
      // The connection lasts exactly as long as the behaviour runs, so an empty behaviour is a
      // peer that hangs up at once.
      close(fd);
    });
  }
  // The order matters. Shutdown wakes a thread still blocked in accept, join waits for it, and
  // only then is the descriptor closed, so the thread never uses a closed or reused number. A
  // behaviour that reads until the client hangs up keeps join waiting until the client has closed
  // its end.
  ~Peer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  // The thread holds `this`, so the object must stay where it was built.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  std::thread thread_;
};

// One receive of up to 4096 bytes, which need not be a whole message. Empty means the other side
// closed or the read failed, and the loops that wait for a hang-up end on it.
std::vector<unsigned char> readSome(int fd) {
  std::vector<unsigned char> bytes(4096);
  const ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

TEST(SoundServerOutput, IsNotOpenedOnAPeerThatIsNoServer) {
  testing::ScratchDirectory scratch;
  const std::vector<unsigned char> cookie(256, 0);
  // An error for the key: a control frame of command 0 (error), tag 0, code 1 (access).
  const std::vector<unsigned char> refusal = {0, 0,   0, 15, 0xff, 0xff, 0xff, 0xff, 0,   0, 0, 0,
                                              0, 0,   0, 0,  0,    0,    0,    0,    'L', 0, 0, 0,
                                              0, 'L', 0, 0,  0,    0,    'L',  0,    0,   0, 1};
  struct Case {
    const char* what;
    std::function<void(int)> behaviour;
  };
  const Case cases[] = {
      {"hangs up at once", [](int) {}},
      {"refuses the key",
       [&refusal](int fd) {
         // The client's first bytes are awaited so that the refusal comes as an answer to them.
         readSome(fd);
         // MSG_NOSIGNAL turns a send to a client that has already left into an error; otherwise
         // SIGPIPE would end the whole test program.
         send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
         // This second read keeps the connection open until the client sends more or closes, so
         // that the client meets the refusal itself and not just a hang-up.
         readSome(fd);
       }},
      {"never answers",
       [](int fd) {
         // Everything sent is swallowed without a reply, and the loop ends only when the client
         // closes. Opening must therefore close its connection when it fails, or the peer's join
         // would not return.
         while (!readSome(fd).empty()) {
         }
       }},
      {"answers with garbage",
       [](int fd) {
         readSome(fd);
         const std::vector<unsigned char> garbage(64, 0xff);
         send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
         readSome(fd);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each peer gets a path of its own, because the socket file of the one before stays behind and
    // a second bind to it would fail.
    const std::filesystem::path path = scratch.path() / ("peer" + std::to_string(n++));
    Peer peer(path, c.behaviour);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(openSoundServerOutput(path.string(), 48000, cookie, kNeverGiveUp), nullptr);
    // The give-up flag is never set here, so the silent peer shows that opening has a time limit
    // of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the device's thread was held";
  }
  // No socket was ever made at this path, so the connection itself fails.
  EXPECT_EQ(
      openSoundServerOutput((scratch.path() / "nothing").string(), 48000, cookie, kNeverGiveUp),
      nullptr);
}

TEST(SoundServerOutput, AWaitForTheServerEndsWhenTheDeviceGivesUp) {
  testing::ScratchDirectory scratch;
  const std::filesystem::path path = scratch.path() / "silent";
  Peer peer(path, [](int fd) {
    while (!readSome(fd).empty()) {
    }
  });
  // Declared before the thread that holds a reference to it, and that thread is joined before the
  // test ends, so the flag outlives its use.
  std::atomic<bool> giveUp{false};
  std::thread closing([&giveUp] {
    std::this_thread::sleep_for(100ms);
    giveUp = true;
  });
  // The flag goes up about 100 ms after the thread starts, which leaves opening roughly 200 ms to
  // notice it within the 300 ms allowed below.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(openSoundServerOutput(path.string(), 48000, std::vector<unsigned char>(256, 0), giveUp),
            nullptr);
  // A program that ends while its server is slow still ends within a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
  // Destroying a thread that was not joined would terminate the program. The checks above are
  // EXPECTs, so a failing one still gets here.
  closing.join();
}

TEST(SoundServerOutput, ARealServerTakesSamplesUntilItGoesAway) {
  if (const std::string why = SoundServer::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
  SoundServer server;
  ASSERT_TRUE(server.running()) << "the sound server did not start";
  // No key of the server's: it takes this user by the credentials the socket carries.
  const auto output = openSoundServerOutput(server.socketPath(), 48000,
                                            std::vector<unsigned char>(256, 0), kNeverGiveUp);
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(output->needsStart());
  EXPECT_FALSE(output->needsTail());
  // 480 samples are 10 ms at 48000 a second.
  const std::vector<std::int16_t> silence(480, 0);
  EXPECT_EQ(output->write(silence.data(), 480), 480);
  // Starts at a value the checks below reject, so a call that reports success without filling it
  // in is caught.
  std::int64_t delay = -1;
  ASSERT_TRUE(output->delay(delay));
  EXPECT_GT(delay, 0) << "the sink's latency, at the least";
  // 48000 / 10 is 4800 samples, so less than 100 ms may lie between a write and its sound.
  EXPECT_LT(delay, 48000 / 10);

  server.stop();
  std::int64_t written = 0;
  // A write just after the stop may still succeed, so up to 50 are tried, about half a second at
  // the pace of the sound itself. The first negative result ends the loop.
  for (int i = 0; i < 50 && written >= 0; ++i) {
    written = output->write(silence.data(), 480);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(written, 0) << "writes went on succeeding with the server gone";
  // With the server gone, playing out must report failure and not count the samples as heard.
  EXPECT_FALSE(output->playOut());
}

}  // namespace
}  // namespace toetsrap
