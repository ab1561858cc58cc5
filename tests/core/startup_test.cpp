#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "core/log.h"
#include "core/startup.h"
#include "support/temp_dir.h"

namespace brm::startup {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kSteamPath =
    R"(C:\Program Files (x86)\Steam\steamapps\common\Valheim\valheim.exe)";

TEST(ParseCommandLine, SeparatesTheOptionFromEveryOtherArgument) {
    const struct {
        const char* what;
        Args args;
        std::optional<std::string> value;
        Args extra;
    } cases[] = {
        {"nothing", {}, std::nullopt, {}},
        {"empty value", {"--valheim-path", ""}, "", {}},
        {"path and game argument",
         {"--valheim-path", "D:\\V\\valheim.exe", "-console"},
         "D:\\V\\valheim.exe",
         {"-console"}},
        {"unquoted path with blanks",
         {"--valheim-path", "C:\\Program", "Files",
          "(x86)\\Steam\\steamapps\\common\\Valheim\\valheim.exe"},
         "C:\\Program",
         {"Files", "(x86)\\Steam\\steamapps\\common\\Valheim\\valheim.exe"}},
        {"arguments before the option",
         {"-a", "b", "--valheim-path", "v", "-c"},
         "v",
         {"-a", "b", "-c"}},
        {"value after =",
         {"--valheim-path=C:\\x y\\valheim.exe", "-console"},
         "C:\\x y\\valheim.exe",
         {"-console"}},
        {"empty value after =", {"--valheim-path="}, "", {}},
        {"last one wins", {"--valheim-path", "a", "--valheim-path=b"}, "b", {}},
        {"no abbreviation", {"--valheim", "x"}, std::nullopt, {"--valheim", "x"}},
        {"negative number as value", {"--valheim-path", "-5"}, "-5", {}},
        {"-- ends options",
         {"x", "--", "--valheim-path", "v", "-h"},
         std::nullopt,
         {"x", "--", "--valheim-path", "v", "-h"}},
    };
    for (const auto& c : cases) {
        const CommandLine cmd = parse_command_line(c.args);
        EXPECT_FALSE(cmd.help) << c.what;
        EXPECT_EQ(cmd.valheim_path, c.value) << c.what;
        EXPECT_EQ(cmd.extra, c.extra) << c.what;
    }
}

TEST(ParseCommandLine, AnOptionWithoutValueIsAUsageError) {
    for (const Args& args : {Args{"--valheim-path"}, Args{"x", "--valheim-path", "--help"},
                             Args{"--valheim-path", "-console"}}) {
        EXPECT_THROW(parse_command_line(args), UsageError) << args.size();
    }
    EXPECT_TRUE(parse_command_line({"-x", "--help", "--valheim-path"}).help);
}

TEST(RenderArguments, QuotesLikeAPythonList) {
    const struct {
        Args args;
        std::string text;
    } cases[] = {
        {{}, "[]"},
        {{"--valheim-path", "C:\\Program", "Files"},
         R"(['--valheim-path', 'C:\\Program', 'Files'])"},
        {{"it's"}, R"(["it's"])"},
        {{"say \"hi\""}, R"(['say "hi"'])"},
        {{"both ' and \""}, R"(['both \' and "'])"},
        {{"ñandú", "a\tb\n\x01"}, R"(['ñandú', 'a\tb\n\x01'])"},
        {{""}, "['']"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_arguments(c.args), c.text);
}

// Start-up against a temporary application folder; records what the modes received.
class StartupTest : public ::testing::Test {
protected:
    void TearDown() override { log::close(); }

    int start(const Args& args) {
        calls.clear();
        Modes modes;
        modes.cleanup_old = [this] { calls.push_back("cleanup"); };
        modes.settle_interrupted = [this] { calls.push_back("settle"); };
        modes.run_gui = [this] {
            calls.push_back("gui");
            return 0;
        };
        modes.run_launcher = [this](const std::string& path, const Args& extra) {
            calls.push_back("launcher:" + path);
            launcher_extra = extra;
            return 5;
        };
        modes.out = &out;
        modes.err = &err;
        const int status = run(args, modes, where);
        log::close();
        return status;
    }

    TempDir dir;
    config::Locations where = config::compute_locations({dir / "app" / "sub", {}, {}, dir.path()});
    std::ostringstream out, err;
    std::vector<std::string> calls;
    Args launcher_extra;
};

TEST_F(StartupTest, ChoosesTheModeAfterTheStartLineAndTheCleanUp) {
    EXPECT_EQ(start({}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"cleanup", "settle", "gui"}));

    EXPECT_EQ(start({"--valheim-path", ""}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"cleanup", "settle", "gui"}));

    EXPECT_EQ(start({"-x", "--valheim-path", "C:\\Program", "Files"}), 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"cleanup", "settle", "launcher:C:\\Program"}));
    EXPECT_EQ(launcher_extra, (Args{"-x", "Files"}));
}

TEST_F(StartupTest, EachStartAppendsItsLineToTheLog) {
    fs::create_directories(where.app_dir);
    write_file(where.log_path, "línea anterior\n");
    start({});
    start({"--valheim-path", kSteamPath});
    const std::string log = read_file(where.log_path);
    EXPECT_EQ(log.rfind("línea anterior\n", 0), 0u) << log;
    const auto first = log.find(" INFO brm: BrasmereClient 1.5.0 []\n");
    const auto second = log.find(
        " INFO brm: BrasmereClient 1.5.0 ['--valheim-path', "
        R"('C:\\Program Files (x86)\\Steam\\steamapps\\common\\Valheim\\valheim.exe'])");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    // The line starts with the local time to the millisecond.
    const std::string line = log.substr(log.find('\n') + 1, 24);
    EXPECT_EQ(line.size(), 24u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[19], ',');
}

TEST_F(StartupTest, HelpAndUsageErrorsTouchNoFile) {
    EXPECT_EQ(start({"--help"}), 0);
    EXPECT_NE(out.str().find("uso: brasmereclient"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Sincroniza mundos de Valheim con Brasmere."), std::string::npos);
    EXPECT_NE(
        out.str().find("Ruta a valheim.exe. El resto de los argumentos se le pasan al juego."),
        std::string::npos);

    EXPECT_EQ(start({"-console", "--valheim-path"}), 2);
    EXPECT_EQ(err.str(),
              "uso: brasmereclient [-h] [--version] [--valheim-path VALHEIM_PATH]\n"
              "brasmereclient: error: el argumento --valheim-path necesita un valor\n");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(dir / "app"));
}

// As git and restic: --version prints the program's name and version and touches no file;
// in shortcut mode's place it wins like --help.
TEST_F(StartupTest, VersionPrintsTheVersionAndTouchesNoFile) {
    for (const Args& args : {Args{"--version"}, Args{"-console", "--version", "--valheim-path"}}) {
        out.str("");
        EXPECT_EQ(start(args), 0);
        EXPECT_EQ(out.str(), "brasmereclient 1.5.0\n");
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(dir / "app"));
}

TEST_F(StartupTest, AFolderOrLogThatCannotBeMadeStopsBeforeAnyMode) {
    write_file(dir / "app", "soy un archivo");
    EXPECT_EQ(start({}), 1);
    EXPECT_NE(err.str().find("No se pudo crear la carpeta «" + where.app_dir.string() + "»"),
              std::string::npos)
        << err.str();
    EXPECT_TRUE(calls.empty());

    fs::remove(dir / "app");
    fs::create_directories(where.log_path);  // a folder where the log file must go
    Modes modes;
    std::string shown;
    modes.report_failure = [&](const std::string& message) { shown = message; };
    modes.run_gui = [] { return 0; };
    modes.err = &err;
    err.str("");
    EXPECT_EQ(run({}, modes, where), 1);
    EXPECT_NE(err.str().find("No se pudo abrir el registro"), std::string::npos) << err.str();
    EXPECT_EQ(err.str(), shown + "\n");
}

// A Windows program without a console reaches the one it was started from only when it asks
// before printing; a start that prints nothing must not tie itself to that console.
TEST_F(StartupTest, AttachesToTheConsoleBeforeEachTextItPrintsAndOnlyThen) {
    const struct {
        const char* what;
        Args args;
        bool fail_mode;
        bool attached;
    } cases[] = {
        {"help", {"--help"}, false, true},
        {"usage error", {"--valheim-path"}, false, true},
        {"window mode", {}, false, false},
        {"shortcut mode", {"--valheim-path", "v.exe", "-console"}, false, false},
        {"a mode that fails", {}, true, true},
    };
    for (const auto& c : cases) {
        Modes modes;
        std::ostringstream printed;
        std::optional<std::size_t> printed_before;
        modes.attach_console = [&] { printed_before = printed.str().size(); };
        modes.run_gui = [&]() -> int {
            if (c.fail_mode)
                throw std::runtime_error("falla");
            return 0;
        };
        modes.run_launcher = [](const std::string&, const Args&) { return 0; };
        modes.out = &printed;
        modes.err = &printed;
        run(c.args, modes, where);
        log::close();
        EXPECT_EQ(printed_before.has_value(), c.attached) << c.what;
        EXPECT_EQ(printed_before.value_or(0), 0u) << c.what;
        EXPECT_EQ(printed.str().empty(), !c.attached) << c.what << ": " << printed.str();
    }

    write_file(dir / "app", "soy un archivo");
    Modes modes;
    std::optional<std::size_t> printed_before;
    modes.attach_console = [&] { printed_before = err.str().size(); };
    modes.err = &err;
    EXPECT_EQ(run({}, modes, where), 1);
    EXPECT_EQ(printed_before, 0u) << "start-up failure";
    EXPECT_FALSE(err.str().empty());
}

TEST_F(StartupTest, AFailingCleanUpDoesNotKeepTheClientFromStarting) {
    Modes modes;
    modes.cleanup_old = [] { throw std::runtime_error("bloqueado"); };
    modes.settle_interrupted = [] { throw std::runtime_error("trabado"); };
    modes.run_gui = [] { return 3; };
    modes.err = &err;
    EXPECT_EQ(run({}, modes, where), 3);
    log::close();
    const std::string log = read_file(where.log_path);
    EXPECT_NE(log.find("ERROR brm: No se pudieron borrar los restos de la actualización."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("bloqueado"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR brm: No se pudo poner en orden lo que dejó una ejecución "
                       "interrumpida."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("trabado"), std::string::npos) << log;
}

}  // namespace
}  // namespace brm::startup
