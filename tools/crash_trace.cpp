// Linked into every test program: on a fatal signal the program writes the stack of the thread that took it to
// stderr, then ends as the signal ends it. A crash seen once on a loaded machine leaves more than its exit status.
// Where a sanitizer already handles the signal, its own report stands.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>

namespace {

void say(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  (void)!::write(STDERR_FILENO, text, length);
}

void trace(int sig) {
  char number[4] = {char('0' + sig / 10 % 10), char('0' + sig % 10), '\n', '\0'};
  say("\n*** Fatal signal ");
  say(sig < 10 ? number + 1 : number);
  say("*** Stack of the thread that took it:\n");
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

__attribute__((constructor)) void installCrashTrace() {
  // The first backtrace() loads the unwinder: done here, not in the handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = trace;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(sig, &action, nullptr);
  }
}

}  // namespace
