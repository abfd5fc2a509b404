/* A loadable module that marks its own loading: its constructor creates the
 * file ORVANE_TEST_MARKER_FILE. Proves that a refused module never ran. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoading(void) {
  const int fd = open(ORVANE_TEST_MARKER_FILE, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
