#pragma once
// What the main window's identity line says after a refresh that failed.

#include <exception>
#include <string>

namespace brm::ui {

// "Sin conexión" only when no answer came (an ApiError without a status); when the server did
// answer, what happened: "El servidor rechazó el token" (401), "El servidor tuvo un error"
// (500 and up), "El servidor rechazó el pedido ({status})" (any other status),
// "El servidor mandó una respuesta inesperada" (an answer lacking what we read); a local file
// failure "No se pudieron leer tus mundos"; anything else "No se pudo refrescar".
std::string refresh_failure_header(std::exception_ptr error);

}  // namespace brm::ui
