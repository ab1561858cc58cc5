#include "sync/friends.h"

#include <set>

namespace brm::flows {
namespace {

// The named players of a sessions list, in order and without repeats or `me`.
std::vector<std::string> players(const std::vector<api::Session>& sessions, const std::string& me) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& s : sessions) {
        // A name that is missing or not text shows as empty: such a session is left out.
        const auto name = s.shown().name;
        if (name.empty() || name == me || !seen.insert(name).second)
            continue;
        out.push_back(name);
    }
    return out;
}

}  // namespace

std::vector<SessionChange> session_changes(const std::vector<api::Session>& before,
                                           const std::vector<api::Session>& after,
                                           const std::string& me) {
    const auto was = players(before, me);
    const auto now = players(after, me);
    const std::set<std::string> was_set(was.begin(), was.end());
    const std::set<std::string> now_set(now.begin(), now.end());
    std::vector<SessionChange> out;
    for (const auto& name : was)
        if (!now_set.count(name))
            out.push_back({name, false});
    for (const auto& name : now)
        if (!was_set.count(name))
            out.push_back({name, true});
    return out;
}

std::string session_change_text(const SessionChange& change) {
    return change.name + (change.started ? " empezó a jugar" : " dejó de jugar");
}

}  // namespace brm::flows
