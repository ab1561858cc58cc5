// The longest stall of the user-interface event loop while a world is packed and uploaded by
// flow_upload on the Runner, driven by the Qt event loop as in the program: a 5 ms precise timer
// records how late each of its ticks comes. The server runs in a process of its own.
// Usage: bench_ui_stall [--mib 1024] [--cores N]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "devserver/devserver.h"
#include "server/api.h"
#include "store/file_ops.h"
#include "support/bench_process.h"
#include "sync/flows.h"
#include "sync/runner.h"
#include "support/scripted_ui.h"
#include "ui/qt_scheduler.h"

namespace fs = std::filesystem;
using namespace brm;

namespace {

constexpr const char* TOKEN = "bench-token";
constexpr int TICK_MS = 5;

// A folder world of random files of 16 MiB each, written 1 MiB at a time.
void write_world(const fs::path& dir, std::size_t mib) {
    fs::create_directories(dir);
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    for (std::size_t file = 0; file * 16 < mib; ++file) {
        std::ofstream out(dir / ("part" + std::to_string(file) + ".db"), std::ios::binary);
        for (std::size_t i = file * 16; i < std::min(mib, file * 16 + 16); ++i) {
            for (auto& w : block)
                w = gen();
            out.write(reinterpret_cast<const char*>(block.data()), 1024 * 1024);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int cores = bench::pin_to_cores(argc, argv);
    const std::size_t mib = std::stoul(bench::option(argc, argv, "--mib", "1024"));
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);

    const local::TempFolder temp("brm_bench_");
    const fs::path& dir = temp.path();
    write_world(dir / "worlds" / "Bench", mib);
    int world = 0;
    {
        devserver::Server setup({.data_dir = dir / "srv"});
        setup.add_user(TOKEN, "bench");
        world = setup.add_world("Bench");
    }
    bench::ServerProcess server(dir / "srv");

    config::Config cfg;
    cfg.set_worlds_dir((dir / "worlds").string());
    cfg.set_backup_dir((dir / "backups").string());
    config::State state{dir / "state.json"};
    api::Api api(server.url(), TOKEN);
    flows::ScriptedUi dialogs;
    dialogs.answer("Antes de subir Bench", true);
    flows::Ctx ctx{cfg, state, api, dialogs};

    ui::QtScheduler scheduler;
    std::string current;
    std::vector<std::pair<std::string, double>> worst_by_step;  // status, worst lateness in ms
    int progress_reports = 0;
    flows::Runner runner(
        scheduler,
        [&](const std::string& s) {
            current = s;
            if (!s.empty())
                worst_by_step.emplace_back(s, 0.0);
        },
        {}, [&](const std::optional<flows::Progress>&) { ++progress_reports; });

    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double late = static_cast<double>(now - last) / 1e6 - TICK_MS;
        last = now;
        lateness.push_back(late);
        if (!worst_by_step.empty())
            worst_by_step.back().second = std::max(worst_by_step.back().second, late);
    });
    std::string outcome;
    std::exception_ptr failure;
    const auto listed = ctx.api.worlds().front();
    QTimer::singleShot(0, [&] {
        last = clock.nsecsElapsed();
        tick.start(TICK_MS);
        runner.start(flows::flow_upload(ctx, listed),
                     [&](std::optional<std::string> r, std::exception_ptr e) {
                         outcome = r.value_or("");
                         failure = e;
                         // Later, so that what the flow's end does on this thread (removing
                         // the snapshot folder) is measured too.
                         QTimer::singleShot(50, [&] {
                             tick.stop();
                             app.quit();
                         });
                         worst_by_step.emplace_back("fin del flujo", 0.0);
                     });
    });
    app.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (failure) {
        std::fprintf(stderr, "%s\n", describe_error(failure).c_str());
        return 1;
    }
    std::sort(lateness.begin(), lateness.end());
    std::printf("world: %zu MiB packed and uploaded in %.1f s (%s), cores: %s\n", mib, seconds,
                outcome.c_str(), cores > 0 ? std::to_string(cores).c_str() : "all");
    std::printf("event loop: %zu ticks of %d ms, %d progress reports\n", lateness.size(), TICK_MS,
                progress_reports);
    std::printf("lateness: median %.2f ms, p99 %.2f ms, longest stall %.2f ms (target < 50 ms)\n",
                lateness[lateness.size() / 2], lateness[lateness.size() * 99 / 100],
                lateness.back());
    for (const auto& [step, worst] : worst_by_step)
        std::printf("  longest during «%s»: %.2f ms\n", step.c_str(), worst);
    return 0;
}
