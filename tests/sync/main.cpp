#include <gtest/gtest.h>

#include <cstring>

namespace brm::flows {
int play_child_main(int argc, char** argv);
}

int main(int argc, char** argv) {
    // The catch-up test runs this executable as the client it kills.
    if (argc > 1 && std::strcmp(argv[1], "--brm-play-child") == 0)
        return brm::flows::play_child_main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
