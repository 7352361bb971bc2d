/*
 * Zeroes each argument after argv[0] in place, leaving empty strings; null entries are skipped.
 */
#include "platform/posix/PosixArguments.h"

#include <cstring>

namespace ondrava::PosixArguments {

void forget(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i]) std::memset(argv[i], 0, std::strlen(argv[i]));
    }
}

}  // namespace ondrava::PosixArguments
