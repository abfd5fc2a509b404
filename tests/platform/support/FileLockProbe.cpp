// Holds a FileLock for the file lock tests, as another process of the user:
// `file_lock_probe PATH` prints "locked" once it holds the lock, "unlocked"
// after a line "unlock" on standard input, and ends at the end of its input.
#include <iostream>
#include <string>

#include "platform/support/FileLock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: file_lock_probe PATH\n";
    return 2;
  }
  orvane::support::FileLock lock(argv[1], std::chrono::seconds{30});
  try {
    lock.lock();
  } catch (const orvane::support::FileLockError& error) {
    std::cout << error.what() << std::endl;
    return 1;
  }
  std::cout << "locked" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "unlock") {
      lock.unlock();
      std::cout << "unlocked" << std::endl;
    }
  }
  return 0;
}
