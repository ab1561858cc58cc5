#pragma once
// Game process control: whether Valheim is running, the command that starts it, and starting
// it and waiting until the player has closed it. The game is identified by its image name
// only, never by the process the client started (Steam may start the game again itself).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brm::valheim {

using namespace std::chrono_literals;

// The game's image name on Windows (and of the Windows build under Proton).
inline constexpr const char* PROCESS = "valheim.exe";
// The native Linux build's image name.
inline constexpr const char* NATIVE_PROCESS = "valheim.x86_64";
// The image names the game runs under here: PROCESS on Windows; elsewhere the native build's
// and the Windows build's under Proton, in that order.
std::vector<std::string> game_images();
// The arguments of the Windows process listing, the image name filled in.
std::vector<std::string> tasklist_command(const std::string& image = PROCESS);

// A program's path followed by its arguments; each text is one argument.
using Command = std::vector<std::string>;

// How often launch_and_wait looks for the game.
inline constexpr std::chrono::milliseconds POLL = 3s;

// The time limits of the game control.
struct Timings {
    std::chrono::milliseconds start_timeout = 180s;   // until the game is first seen
    std::chrono::milliseconds listing_timeout = 15s;  // one process listing
    std::chrono::milliseconds quick_exit = 60s;       // a shorter watch counts as a hand-over
    std::chrono::milliseconds restart_wait = 60s;     // for the game to come back after one
    int misses_to_close = 2;                          // consecutive listings without the game
};

// What the game control asks of the system, replaceable in tests. Each member may be called
// from any thread.
struct System {
    Timings timings;
    // The image names looked for; any of them counts as the game.
    std::vector<std::string> images = game_images();
    // The process listing for image names within a limit: text that holds the name once per
    // process of the current user so named, or nullopt when the listing failed.
    std::function<std::optional<std::string>(const std::vector<std::string>& images,
                                             std::chrono::milliseconds limit)>
        listing;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Told true just before launch_and_wait asks Steam for the game (see starts_through_steam)
    // and false once that start is over: the game was seen, or the wait for it ended. Unset:
    // nobody is told. Called on the thread of launch_and_wait.
    std::function<void(bool)> on_steam_start;
};

// The real system: the platform's process listing, the steady clock and a real sleep.
System system();

// A listing made by running `cmd` (no shell) with the limit and taking its standard output;
// a command that cannot start or runs past the limit gives nullopt. The image is not passed to
// the command: it is fixed in `cmd`.
std::function<std::optional<std::string>(const std::vector<std::string>&,
                                         std::chrono::milliseconds)>
listing_by_command(Command cmd);

// Whether at least one process with one of the game's image names exists: the listing's
// output, in lower case, holds the name. A listing that fails or exceeds its limit counts as
// no game. Never throws. Blocks for as long as the listing takes (at most its limit).
bool is_running(const System& sys = system());

// The command that starts the game, from the text after --valheim-path and the remaining
// arguments. An unquoted path with blanks arrives split: the shortest prefix of the parts,
// joined with single blanks, that names an existing regular file and qualifies is the
// program, the parts after it its arguments, unchanged. On Windows a prefix qualifies when it
// ends in ".exe" (any case); elsewhere also when the file may be executed, so that Steam's
// wrapper command line for Proton or for the Steam runtime (its first part a launcher of
// Steam's, the game's path further on) reaches the game untouched. Throws FsError with
// NOT_FOUND_MESSAGE and all parts joined with single blanks when no prefix qualifies.
Command resolve_command(const std::string& valheim_path, const std::vector<std::string>& extra);

// The start of the game-not-found message ("No encuentro valheim.exe en:" on Windows), and the
// hint the shortcut window adds to it.
extern const char* const NOT_FOUND_MESSAGE;
extern const char* const NOT_FOUND_HINT;
// The game-did-not-start message, and the log line of a quick exit (a hand-over to Steam).
// On Windows they name valheim.exe; elsewhere both of the game's image names.
extern const char* const NOT_STARTED_MESSAGE;
extern const char* const QUICK_EXIT_LOG;

// The game's own executable in `cmd`: cmd[0] on Windows; elsewhere the last part whose file
// name is one of the game's image names (any case) and that names an existing regular file,
// when there is one, since cmd[0] may be a launcher of Steam's; else cmd[0]. Empty for an
// empty command.
std::string game_executable(const Command& cmd);

// The working folder the game starts in: the folder that holds game_executable(cmd), made
// absolute against the client's own folder.
std::filesystem::path game_folder(const Command& cmd);

// Outside Windows: whether `cmd`'s program is a Windows program (its file begins with "MZ", the
// mark of DOS and Windows executables), as the Windows build of the game is: only Steam can
// start that here, through Proton. Always false on Windows.
bool starts_through_steam(const Command& cmd);

// The commands that ask Steam to start the game, in the order tried: Steam's own command, then
// the desktop's handler of steam:// links (a Flatpak or Snap Steam registers one).
std::vector<Command> steam_start_commands();

// True as soon as `predicate` holds, evaluated once before any sleep and then every `poll`;
// false once it has not held and more than `timeout` has passed since the start.
bool _wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds poll, const System& sys = system());

// Starts the game (working folder: game_folder(cmd), no handle kept or passed on; when
// starts_through_steam(cmd), the first of steam_start_commands() found on PATH instead, so that
// Steam starts it with its Proton and its launch options), waits
// up to the start time-out for it to show up, then watches it until it has been gone for
// `misses_to_close` listings in a row. A watch shorter than the quick-exit limit is taken for
// a hand-over to Steam: the game is awaited back for the restart wait and watched again.
// Throws FsError when the program (or no Steam command) cannot be started and
// GameNotStartedError when the game is not seen in time. Blocks its (worker) thread for as long as
// the game runs.
void launch_and_wait(const Command& cmd, std::chrono::milliseconds poll = POLL,
                     const System& sys = system());

// The command as a bracketed list of quoted texts, as the log writes it.
std::string command_text(const Command& cmd);

}  // namespace brm::valheim
