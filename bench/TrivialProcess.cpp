// Starts and exits at once: the baseline against which the helper's start-up
// is measured.
int main() { return 0; }
