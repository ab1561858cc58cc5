#include "cli/exit_codes.h"

#include "server/api.h"

namespace brm::cli {

Exit exit_for(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CommandError& e) {
        return e.exit();
    } catch (const api::ApiError& e) {
        if (!e.status())
            return Exit::offline;
        return *e.status() == 401 ? Exit::token_refused : Exit::server_error;
    } catch (const Cancelled&) {
        return Exit::cancelled;
    } catch (const BadAnswerError&) {
        return Exit::server_error;
    } catch (const ArchiveError&) {
        return Exit::server_error;  // only the server's archives are unpacked
    } catch (const FsError&) {
        return Exit::local_files;
    } catch (...) {
        return Exit::unexpected;
    }
}

}  // namespace brm::cli
