#pragma once
// A short stay of the stand-in game, counted from the moment the game control first saw it:
// on a busy machine a game that lives a fixed few hundred milliseconds can be over before the
// control's listing has looked.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/valheim.h"

namespace brm::test {

// `listing`, which also creates `marker` once its output names the image (any letter case): a
// stand-in game started with "--after {marker} --stay MS" begins its stay only then.
inline auto marking_seen(decltype(valheim::System::listing) listing, std::filesystem::path marker) {
    return [listing = std::move(listing), marker = std::move(marker)](
               const std::string& image, std::chrono::milliseconds limit) {
        auto out = listing(image, limit);
        if (out) {
            std::string text = *out, name = image;
            for (auto* t : {&text, &name})
                std::transform(t->begin(), t->end(), t->begin(),
                               [](unsigned char c) { return std::tolower(c); });
            if (text.find(name) != std::string::npos)
                std::ofstream{marker};
        }
        return out;
    };
}

}  // namespace brm::test
