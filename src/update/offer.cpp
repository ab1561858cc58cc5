// The offer: which changelog entries are new to this client and the text shown for them.
#include <algorithm>

#include "update/info.h"
#include "update/updater.h"

namespace brm::updater {

std::vector<Entry> changes_since(const Info& info, std::string_view current) {
    const auto offered = detail::text_member(info, "version");
    std::vector<Entry> out;
    const auto it = info.is_object() ? info.find("changelog") : info.end();
    if (it == info.end() || !it->is_array())
        return out;
    for (const auto& entry : *it) {
        const auto version = detail::text_member(entry, "version");
        if (!version || version->empty())
            continue;
        // current < entry <= offered
        if (is_newer(*version, current) && !is_newer(*version, offered.value_or(""))) {
            out.push_back(entry);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return parse_version(detail::text_member(a, "version")) >
               parse_version(detail::text_member(b, "version"));
    });
    return out;
}

namespace {

std::vector<std::string> change_lines(const Entry& entry) {
    std::vector<std::string> out;
    const auto it = entry.find("changes");
    if (it == entry.end() || !it->is_array())
        return out;
    for (const auto& change : *it)
        out.push_back(change.is_string() ? change.get<std::string>() : change.dump());
    return out;
}

}  // namespace

std::string update_message(const Info& info, std::string_view current,
                           const std::optional<std::string>& reason) {
    std::vector<std::string> lines;
    if (reason && !reason->empty()) {
        lines.push_back(*reason);
        lines.emplace_back();
    }
    lines.push_back("Vamos a actualizar el cliente de la " + std::string(current) + " a la " +
                    detail::text_member(info, "version").value_or("") + ".");
    const auto entries = changes_since(info, current);
    if (!entries.empty()) {
        lines.emplace_back();
        lines.emplace_back("Cambios:");
        int shown = 0;
        for (const auto& entry : entries) {
            if (shown >= MAX_CHANGES_SHOWN) {
                lines.emplace_back("   …");
                break;
            }
            lines.push_back("  " + detail::text_member(entry, "version").value_or(""));
            for (const auto& change : change_lines(entry)) {
                if (shown >= MAX_CHANGES_SHOWN)
                    break;  // the rest of this entry, without a mark
                lines.push_back("   • " + change);
                ++shown;
            }
        }
    }
    lines.emplace_back();
    lines.emplace_back(
        "Si lo dejás para después, hasta que actualices no vas a poder subir ni bajar partidas.");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace brm::updater
