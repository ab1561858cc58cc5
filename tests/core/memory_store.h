#pragma once
// A credential store held in memory, with failures on demand, for the settings tests.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/credential_store.h"
#include "core/errors.h"

namespace brm::test {

class MemoryStore final : public config::CredentialStore {
public:
    std::optional<std::string> token;
    bool fail_read = false;
    bool fail_write = false;
    bool unavailable = false;
    int writes = 0;
    int removes = 0;

    std::optional<std::string> read() override {
        check(fail_read);
        return token;
    }
    void write(const std::string& value) override {
        check(fail_write);
        ++writes;
        token = value;
    }
    void remove() override {
        check(fail_write);
        ++removes;
        token.reset();
    }

private:
    void check(bool fail) const {
        if (unavailable)
            throw config::StoreUnavailable("sin servicio");
        if (fail)
            throw FsError("El almacén de credenciales no respondió.");
    }
};

}  // namespace brm::test
