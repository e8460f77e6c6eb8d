// The least a waiting typing test can do: sleep in one poll of the terminal
// and a pipe until the clock's next second, then write the one changed digit
// with its column move (6 bytes). The idle benchmark runs it as the floor.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

int main() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  // 18 clock ticks of 65536 / 1193182 s: as often as the program's clock changes.
  timespec period{0, 988662000};
  char bytes[] = "\x1b[65G0";
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
    if (ppoll(fds, 2, &period, nullptr) != 0) return 0;  // a key or a hang-up ends it
    bytes[5] = bytes[5] == '9' ? '0' : static_cast<char>(bytes[5] + 1);
    if (write(1, bytes, 6) != 6) return 1;
  }
}
