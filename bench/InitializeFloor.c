/* Answers every line on standard input with a fixed "initialize" result and
   exits at the end of input: the floor for the helper's start-up figures. */
#include <stdio.h>
#include <stdlib.h>

static const char kAnswer[] =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"resources\":{\"listChanged\":false,"
    "\"subscribe\":true},\"tools\":{\"listChanged\":false}},\"protocolVersion\":\"2025-06-18\","
    "\"serverInfo\":{\"name\":\"floor\",\"version\":\"1\"}}}\n";

int main(void) {
  char* line = NULL;
  size_t capacity = 0;
  while (getline(&line, &capacity, stdin) >= 0) {
    if (fputs(kAnswer, stdout) == EOF || fflush(stdout) == EOF) break;
  }
  free(line);
  return 0;
}
