// The main of a test binary that runs the headless GNOME desktop: it enters the private namespaces while the
// process has one thread, then runs the tests. A failure to enter them is reported by each GnomeSession, so
// that listing the tests works anyway.
#include <gtest/gtest.h>

#include "support/wayland/GnomeSession.h"

int main(int argc, char** argv) {
    ondrava::test::GnomeSession::enterPrivateNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
