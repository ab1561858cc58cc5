#include "ui/refresh_failure.h"

#include "core/errors.h"
#include "server/api.h"

namespace brm::ui {

std::string refresh_failure_header(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const api::ApiError& e) {
        if (!e.status())
            return "Sin conexión";
        const int status = *e.status();
        if (status == 401)
            return "El servidor rechazó el token";
        if (status >= 500)
            return "El servidor tuvo un error";
        return "El servidor rechazó el pedido (" + std::to_string(status) + ")";
    } catch (const BadAnswerError&) {
        return "El servidor mandó una respuesta inesperada";
    } catch (const FsError&) {
        return "No se pudieron leer tus mundos";
    } catch (...) {
        return "No se pudo refrescar";
    }
}

}  // namespace brm::ui
