#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace mirl::tool {
namespace {

constexpr int kHandled[] = {SIGTERM, SIGINT, SIGHUP};

// The temporaries the handler removes: plain atomic pointers, all a signal handler may read.
std::atomic<const char*> temporaries[8];

extern "C" void removeTemporariesAndDie(int signal) {
  const int saved = errno;
  for (std::atomic<const char*>& slot : temporaries) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  // Dying of the signal itself tells the parent what happened, as 128+N to a shell.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  errno = saved;
  ::raise(signal);
}

void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd` since those below are open.
    // Without /dev/null no output could be told apart from stderr: better not to run at all.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) std::_Exit(1);
  }
}

void handleSignals() {
  for (const int signal : kHandled) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    ::sigemptyset(&action.sa_mask);
    for (const int other : kHandled) ::sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
}

// Help and version text go through std::cout, whose buffer is written out only at exit, where a
// failure would pass unnoticed.
extern "C" void checkStandardOutput() {
  std::cout.flush();
  if (!std::cout.fail() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  const int error = errno;
  std::fprintf(stderr, "mirl: cannot write standard output: %s\n", std::strerror(error));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void prepareProcess() {
  openClosedStandardDescriptors();
  handleSignals();
  std::atexit(checkStandardOutput);
}

void rememberTemporary(const std::string& path) {
  for (std::atomic<const char*>& slot : temporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, path.c_str())) return;
  }
}

void forgetTemporary(const std::string& path) {
  for (std::atomic<const char*>& slot : temporaries) {
    const char* mine = path.c_str();
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

}  // namespace mirl::tool
