// The RAW worker process's side: answers decoder requests from the program, one at a time,
// until its input ends. The worker executable is nothing but a call of this.
#pragma once

#include <sys/types.h>

namespace lumra::cards {

// Reads requests from standard input and writes answers to what standard output was; standard
// output itself is pointed at standard error first, so that nothing LibRaw prints can mix with
// the answers. `parent` is the program that started the worker: the worker ends with it.
// Returns the process's exit status.
int serve_raw_requests(pid_t parent);

}  // namespace lumra::cards
