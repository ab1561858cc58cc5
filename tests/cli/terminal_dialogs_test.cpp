// The flows' dialogs on a terminal: what a typed line chooses, what --si takes, and the refusal
// without a terminal.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/exit_codes.h"
#include "cli/terminal_dialogs.h"

namespace brm::cli {
namespace {

const flows::Options THREE = {{"up", "Subir"}, {"down", "Bajar"}, {"none", "Nada"}};

struct Typed {
    const char* name;
    std::string input;
    std::optional<std::string> default_value;
    std::optional<std::string> chosen;
};

TEST(TerminalDialogs, ATypedLineChoosesByNumberOrLabel) {
    const Typed cases[] = {
        {"number", "2\n", std::nullopt, "down"},
        {"label in any case", "NADA\n", std::nullopt, "none"},
        {"blanks around", "  1 \n", std::nullopt, "up"},
        {"empty line takes the default", "\n", "none", "none"},
        {"empty line without default asks again", "\n3\n", std::nullopt, "none"},
        {"a line that fits nothing asks again", "7\nsí\n2\n", "up", "down"},
        {"end of input closes the dialog", "", "up", std::nullopt},
        {"end after a wrong answer", "x", "up", std::nullopt},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        TerminalDialogs ui(in, out, Answering::terminal);
        EXPECT_EQ(ui.choose("Título", "Mensaje", THREE, c.default_value), c.chosen) << c.name;
    }
}

TEST(TerminalDialogs, TheQuestionShowsItsOptionsAndMarksTheDefault) {
    std::istringstream in("1\n");
    std::ostringstream out;
    int cleared = 0;
    TerminalDialogs ui(in, out, Answering::terminal, [&] { ++cleared; });
    EXPECT_TRUE(ui.confirm("Antes de subir Midgard", "• Ojo.", "Subir igual", "No subir"));
    EXPECT_EQ(out.str(),
              "\nAntes de subir Midgard\n• Ojo.\n  1) Subir igual\n  2) No subir  (por defecto)\n"
              "Elegí 1-2 [Enter: No subir]: ");
    EXPECT_EQ(cleared, 1);
}

TEST(TerminalDialogs, WithSiEveryQuestionTakesItsDefaultAndSaysSo) {
    std::istringstream in("1\n");  // never read
    std::ostringstream out;
    TerminalDialogs ui(in, out, Answering::defaults);
    EXPECT_FALSE(ui.confirm("Tu copia tiene cambios", "…", "Bajar igual", "Cancelar"));
    EXPECT_EQ(ui.choose("Elegí", "…", THREE, "down"), std::optional<std::string>("down"));
    EXPECT_EQ(ui.choose("Sin defecto", "…", THREE), std::nullopt);
    EXPECT_NE(out.str().find("→ Cancelar (--si)\n"), std::string::npos);
    EXPECT_NE(out.str().find("→ Bajar (--si)\n"), std::string::npos);
    EXPECT_NE(out.str().find("→ sin respuesta"), std::string::npos);
    EXPECT_EQ(in.tellg(), 0);
}

// --si --reemplazar: a confirm takes its emphasised answer; a question without one keeps the
// prudent default.
TEST(TerminalDialogs, WithReemplazarAConfirmTakesItsOkAndSaysSo) {
    std::istringstream in("2\n");  // never read
    std::ostringstream out;
    TerminalDialogs ui(in, out, Answering::replacing);
    EXPECT_TRUE(ui.confirm("Tu copia tiene cambios", "…", "Bajar igual", "Cancelar"));
    EXPECT_EQ(ui.choose("Elegí", "…", THREE, "down"), std::optional<std::string>("down"));
    EXPECT_NE(out.str().find("→ Bajar igual (--reemplazar)\n"), std::string::npos);
    EXPECT_NE(out.str().find("→ Bajar (--si)\n"), std::string::npos);
    EXPECT_EQ(in.tellg(), 0);
}

TEST(TerminalDialogs, WithoutATerminalAQuestionIsAnErrorThatNamesIt) {
    std::istringstream in("1\n");
    std::ostringstream out;
    TerminalDialogs ui(in, out, Answering::refuse);
    try {
        ui.confirm("Antes de subir Midgard", "…", "Subir igual", "No subir");
        FAIL() << "no hubo error";
    } catch (const CommandError& e) {
        EXPECT_EQ(e.exit(), Exit::question);
        EXPECT_STREQ(e.what(),
                     "Hace falta contestar «Antes de subir Midgard» y no hay una terminal. Con "
                     "--si se contesta «No subir». Con --si --reemplazar, «Subir igual».");
    }
    EXPECT_EQ(out.str(), "");
    // Messages need no answer: they are shown all the same.
    ui.info("Nada para subir", "Ya está.");
    ui.error("No encuentro el mundo", "No hay una carpeta.");
    EXPECT_EQ(out.str(),
              "Nada para subir\nYa está.\n⚠ No encuentro el mundo\nNo hay una carpeta.\n");
}

}  // namespace
}  // namespace brm::cli
