#include "publish/posix_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix_mapped_file.h"
#include "platform/posix_syscalls.h"
#include "publish/posix_temp_names.h"

namespace kestrel::posix {
namespace {

volatile sig_atomic_t g_temp_armed = 0;
int g_temp_dir = -1;
char g_temp_name[64];
static_assert(kTempNameLength + 1 <= sizeof g_temp_name,
              "a temporary name and its NUL fit the signal handler's record");

// Every signal whose default action ends the process and that a handler
// can catch, and the real-time ones, but SIGPIPE and SIGXFSZ, which the
// programs ignore, and the faults of the program itself (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE).
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGUSR1, SIGUSR2,
                                   SIGPWR,  SIGIO,     SIGSTKFLT, SIGABRT, SIGTRAP, SIGSYS};

template <typename Fn>
void ForEachCleanupSignal(Fn fn) {
  for (int s : kCleanupSignals) fn(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) fn(s);
}

void HoldAll(sigset_t* set) {
  sigemptyset(set);
  ForEachCleanupSignal([set](int s) { sigaddset(set, s); });
}

// Removes the recorded name, if any, from a signal handler.
void RemoveArmedTemporary() {
  if (g_temp_armed) ::unlinkat(g_temp_dir, g_temp_name, 0);
}

void OnTerminatingSignal(int signal_number) {
  RemoveArmedTemporary();
  // The default action, so that the process ends as that signal says.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void InstallCleanupHandlers() {
  SetBeforeFatalBusError(RemoveArmedTemporary);
  ForEachCleanupSignal([](int s) {
    struct sigaction action = {};
    ::sigaction(s, nullptr, &action);
    // A signal ignored by whoever started the run (nohup) stays ignored.
    if (action.sa_handler == SIG_IGN) return;
    action = {};
    action.sa_handler = OnTerminatingSignal;
    // One handler at a time: a second signal waits until the first has
    // removed the name and ended the process.
    HoldAll(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
  });
}

SignalsHeld::SignalsHeld() {
  sigset_t set;
  HoldAll(&set);
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void ArmCleanup(int dir, const std::string& name) {
  g_temp_dir = dir;
  std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
  g_temp_armed = 1;
}

void DisarmCleanup() { g_temp_armed = 0; }

void RemoveTemporary(int dir, std::string* temp) {
  if (temp->empty()) return;
  Os().unlinkat(dir, temp->c_str(), 0);
  DisarmCleanup();
  temp->clear();
}

}  // namespace kestrel::posix
