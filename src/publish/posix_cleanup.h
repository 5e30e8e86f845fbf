// Removing a copy's temporary name when a signal ends the run: the one
// name a run may have at a time is recorded where a signal handler can
// reach it without allocating.
#ifndef KESTREL_PUBLISH_POSIX_CLEANUP_H_
#define KESTREL_PUBLISH_POSIX_CLEANUP_H_

#include <signal.h>

#include <string>

namespace kestrel::posix {

// Makes the terminating signals remove the recorded name on the way out,
// then end the process as the signal says, and so does a bus error the
// mapped database cannot explain (platform/posix_mapped_file.h). Signals
// ignored by whoever started the run stay ignored.
void InstallCleanupHandlers();

// Holds those signals back while a temporary name and its record change
// together.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Records `name` in the directory `dir` for the handler; a temporary name
// (posix_temp_names.h) always fits. Called with the signals held.
void ArmCleanup(int dir, const std::string& name);
void DisarmCleanup();

// Removes a copy's temporary name, when it has one, and the handler's
// record of it. Called with the signals held.
void RemoveTemporary(int dir, std::string* temp);

}  // namespace kestrel::posix

#endif  // KESTREL_PUBLISH_POSIX_CLEANUP_H_
