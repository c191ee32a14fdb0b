// A Windows test program's output goes out as it is written, from before main:
// a pipe is otherwise fully buffered, so a program that crashed would leave no
// line behind, and its silence would look like a program that never started.
#include <cstdio>

namespace {

const int kUnbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0);

}  // namespace
