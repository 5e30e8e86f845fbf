// The steps a copy and a new version share: the file made in the output's
// directory with no name, or with a hidden one, and the ways it then
// takes its real name. The protocols that use them are drawn at the top of
// posix_new_copy.cc and posix_new_version.cc.
#ifndef KESTREL_PUBLISH_POSIX_NAMING_H_
#define KESTREL_PUBLISH_POSIX_NAMING_H_

#include <string>

namespace kestrel::posix {

// Waits for the lock on `fd`, which every run takes on a file it makes
// and on a database it reads. A sweep holds a hidden file only for as long
// as it takes to find no mark there, and removes only what it could lock;
// runs on one database take turns. A file system without locks (ENOLCK)
// lets no sweep take a file either, and cannot make runs take turns: the
// check before naming still refuses a version another run replaced. False
// on any other error.
bool Lock(int fd);

// Creates a file in `dir`, locked against every other run's sweep:
// unnamed where the file system allows it, else under a fresh hidden name,
// kept in `*temp`. -1, with errno set, when
// no file can be made there.
int CreateInDirectory(int dir, std::string* temp);

// The directory and the name of `target`; false when it names no file.
bool SplitTarget(const std::string& target, std::string* directory, std::string* name);

// How a file that CreateInDirectory made gets its name. Holds the directory
// open; the file's descriptor belongs to whoever reads and writes it.
class Naming {
 public:
  Naming(int fd, int dir, std::string name, std::string temp)
      : fd_(fd), dir_(dir), name_(std::move(name)), temp_(std::move(temp)) {}
  ~Naming();
  Naming(const Naming&) = delete;
  Naming& operator=(const Naming&) = delete;

  int fd() const { return fd_; }
  int dir() const { return dir_; }
  const std::string& name() const { return name_; }
  // The hidden name the file has, or (after Exchange) the one that holds
  // what the name held; empty when there is none.
  const std::string& temp() const { return temp_; }

  // Flushes the file to the medium.
  bool Flush();

  // Gives the file its name in one step: a rename of the hidden name, or a
  // link of the unnamed file, straight to the name when nothing is there
  // and through a hidden name over what is. With `replace` false, what is
  // there stays and the step fails with EEXIST.
  bool TakeName(bool replace);

  enum class Swap { kSwapped, kUnsupported, kFailed };
  // Swaps the file and what is at the name in one step (RENAME_EXCHANGE):
  // the file then has the name, and temp() holds what the name held.
  // kUnsupported where the file system cannot (FUSE drivers, old kernels).
  // Called with the signals held.
  Swap Exchange();
  // Swaps back after an Exchange: the name holds again what it held, and
  // temp() the file. Called with the signals held.
  bool SwapBack();
  // Renames what temp() holds after an Exchange back over the name, which
  // the file then no longer has. Called with the signals held.
  bool ReturnSwappedOut();
  // Removes what temp() holds after an Exchange, the earlier file, which is
  // no run's. Called with the signals held.
  void DropSwappedOut();
  // Gives what temp() holds after an Exchange a name of its own beside the
  // file's, "NAME.kept-" and 16 letters, which no sweep takes: an edit that
  // could not go back to the name is kept there. That name, or empty (with
  // errno) when none could be given.
  std::string KeepSwappedOut();

  // The new name is durable only once its directory is; a file system
  // that cannot flush a directory says EINVAL and keeps names in order by
  // itself.
  bool FlushDirectory();

  // Removes the file's hidden name, when it has one, emptied first.
  // Called with the signals held.
  void DropTemporary();

 private:
  // Links the unnamed file in as `name`; fails with EEXIST when taken.
  bool Link(const std::string& name);
  // Gives an unnamed file a hidden name, recorded for the signal handler.
  bool LinkHidden();

  int fd_;
  int dir_;
  std::string name_;
  std::string temp_;
};

}  // namespace kestrel::posix

#endif  // KESTREL_PUBLISH_POSIX_NAMING_H_
