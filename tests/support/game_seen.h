#pragma once
// A short stay of the stand-in game, counted from the moment the game control first saw it:
// on a busy machine a game that lives a fixed few hundred milliseconds can be over before the
// control's listing has looked.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/valheim.h"

namespace brm::test {

// `listing`, which also creates `marker` once its output names one of the images (any letter
// case): a stand-in game started with "--after {marker} --stay MS" begins its stay only then.
inline auto marking_seen(decltype(valheim::System::listing) listing, std::filesystem::path marker) {
    return [listing = std::move(listing), marker = std::move(marker)](
               const std::vector<std::string>& images, std::chrono::milliseconds limit) {
        auto out = listing(images, limit);
        if (!out)
            return out;
        const auto lower = [](std::string t) {
            std::transform(t.begin(), t.end(), t.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return t;
        };
        const std::string text = lower(*out);
        for (const auto& image : images) {
            if (text.find(lower(image)) != std::string::npos) {
                std::ofstream{marker};
                break;
            }
        }
        return out;
    };
}

}  // namespace brm::test
