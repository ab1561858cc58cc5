#include "core/errors.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace brm {

std::string system_reason(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        switch (ec.default_error_condition().value()) {
            case ENOENT: return "no existe el archivo o la carpeta";
            case EACCES:
            case EPERM: return "permiso denegado";
            case ENOSPC: return "no queda espacio en el disco";
            case EEXIST: return "ya existe";
            case ENOTEMPTY: return "la carpeta no está vacía";
            case ENOTDIR: return "no es una carpeta";
            case EISDIR: return "es una carpeta";
            case EROFS: return "el sistema de archivos es de solo lectura";
            case EBUSY: return "está en uso";
            case EXDEV: return "está en otra unidad";
            case ENAMETOOLONG: return "el nombre es demasiado largo";
            case EIO: return "error de entrada/salida";
            case EMFILE:
            case ENFILE: return "hay demasiados archivos abiertos";
            case EINVAL: return "argumento no válido";
            default: break;
        }
    }
    return ec.message();
}

std::string path_text(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

FsError fs_error(const std::string& action, const std::filesystem::path& path,
                 const std::error_code& ec) {
    return FsError(action + " «" + path_text(path) + "»: " + system_reason(ec) + ".", path);
}

void throw_if(const std::error_code& ec, const std::string& action,
              const std::filesystem::path& path) {
    if (ec)
        throw fs_error(action, path, ec);
}

std::string error_kind(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Error*>(&e))
        return ours->kind();
    const char* mangled = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled)
        return demangled.get();
#endif
    return mangled;
}

namespace {

void describe_into(std::string& out, std::exception_ptr ep, bool first) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        if (!first)
            out += "\nCausado por ";
        out += error_kind(e) + ": " + e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe_into(out, std::current_exception(), false);
        }
    } catch (...) {
        if (!first)
            out += "\nCausado por ";
        out += "error desconocido";
    }
}

}  // namespace

std::string describe_error(std::exception_ptr ep) {
    std::string out;
    if (ep)
        describe_into(out, ep, true);
    return out;
}

std::string error_message(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "error desconocido";
    }
}

}  // namespace brm
