#pragma once
// The exit statuses of the command line, one per kind of failure, and the error that ends a
// command with a chosen one.

#include <exception>
#include <string>

#include "core/errors.h"

namespace brm::cli {

enum class Exit : int {
    ok = 0,
    unexpected = 1,
    usage = 2,
    not_configured = 3,
    offline = 4,
    token_refused = 5,
    server_error = 6,
    not_found = 7,
    game_open = 8,
    cancelled = 9,
    question = 10,
    update_required = 11,
    local_files = 12,
    busy = 13,
    // 128 + SIGINT, as shells and git report a program stopped by Ctrl-C; we exit with it
    // ourselves so that Windows reports the same number.
    interrupted = 130,
};

// One line of the table that --help prints.
struct ExitMeaning {
    Exit code;
    const char* meaning;
};

inline constexpr ExitMeaning EXIT_TABLE[] = {
    {Exit::ok, "todo salió bien (también cuando no había nada que hacer)"},
    {Exit::unexpected, "error inesperado (el detalle queda en client.log)"},
    {Exit::usage, "la línea de comandos está mal"},
    {Exit::not_configured, "falta configurar el servidor o el token"},
    {Exit::offline, "no se pudo hablar con el servidor, o la descarga se cortó o llegó dañada"},
    {Exit::token_refused, "el servidor rechazó el token"},
    {Exit::server_error, "el servidor respondió con un error o mandó algo que no sirve"},
    {Exit::not_found, "no existe lo pedido (mundo, copia en esta PC, versión o backup)"},
    {Exit::game_open, "Valheim está abierto"},
    {Exit::cancelled,
     "se contestó que no a una pregunta, no se eligió nada, o Ctrl-C detuvo lo "
     "que hacía"},
    {Exit::question, "hacía falta contestar una pregunta y no hay terminal (ver --si)"},
    {Exit::update_required, "hay que actualizar el cliente antes de subir o bajar"},
    {Exit::local_files, "no se pudieron leer o escribir los archivos de esta PC"},
    {Exit::busy, "la ventana u otra partida de esta PC siguió trabajando con los mundos"},
    {Exit::interrupted, "un segundo Ctrl-C (o uno mientras esperaba) cortó el programa en el acto"},
};

// Ends a command with `exit`: the title and the message are shown as an error dialog is.
class CommandError : public Error {
public:
    CommandError(Exit exit, std::string title, const std::string& message)
        : Error(message), exit_(exit), title_(std::move(title)) {}
    const char* kind() const noexcept override { return "CommandError"; }
    Exit exit() const noexcept { return exit_; }
    const std::string& title() const noexcept { return title_; }

private:
    Exit exit_;
    std::string title_;
};

// The exit status for an error a command ended with: a CommandError's own; cancelled for the
// player's stop (brm::Cancelled); for an ApiError 401
// token_refused, without a status offline, with another status server_error; server_error for
// a server answer that lacks what we read and for an archive that cannot be unpacked;
// local_files for file errors; unexpected for anything else.
Exit exit_for(std::exception_ptr error);

}  // namespace brm::cli
