// The baseline for the round-trip benchmark: reads a line from standard input and writes it back,
// over the same pipes and with the same system calls a minimal line protocol needs.
#include <unistd.h>

#include <cstring>
#include <string>

int main() {
  char buffer[65536];
  std::string pending;
  for (;;) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = pending.rfind('\n');
    if (end == std::string::npos) continue;
    if (::write(1, pending.data(), end + 1) < 0) return 1;
    pending.erase(0, end + 1);
  }
}
