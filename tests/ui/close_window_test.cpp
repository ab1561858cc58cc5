// Closing the main window while a flow runs: the question is worded by what runs, a flow that
// ends while it is open answers it, and a confirmed close leaves no temporary folder behind.

#include <gtest/gtest.h>

#include <future>

#include <QDialog>
#include <QTest>

#include "devserver/devserver.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::MINE;
using test::ModalScript;
using test::V1;

constexpr const char* CLOSE_TITLE = "Hay algo en curso";

// The temporary folders of ours with this prefix in the test's TMPDIR.
int temp_folders(const test::WindowEnv& env, const std::string& prefix) {
    int n = 0;
    for (const auto& name : env.flows.leftovers())
        n += name.rfind(prefix, 0) == 0;
    return n;
}

// Whether the close question is on screen over `w`.
bool close_question_shown(MainWindow& w) {
    for (auto* d : w.findChildren<QDialog*>())
        if (d->isVisible() && d->windowTitle() == QString::fromUtf8(CLOSE_TITLE))
            return true;
    return false;
}

class CloseWindowTest : public ::testing::Test {
protected:
    test::WindowEnv env;
};

TEST_F(CloseWindowTest, TheQuestionNamesWhatRuns) {
    auto w = env.open_refreshed();
    // The refresh waits until the question has been answered, however slow the machine.
    std::promise<void> answered;
    env.flows.server.faults().add("GET", "/api/v1/worlds",
                                  devserver::Fault::held(answered.get_future().share()));
    w->refresh();
    ASSERT_TRUE(w->runner().busy());
    ModalScript script;
    script.then(CLOSE_TITLE, QStringLiteral("Esperar"), [](QWidget* d) {
        EXPECT_TRUE(test::view_of(d).labels.contains(
            QStringLiteral("Se está consultando el servidor. ¿Cerrar igual?")))
            << test::view_of(d).labels.join(" | ").toStdString();
    });
    w->close();
    EXPECT_TRUE(w->isVisible());
    answered.set_value();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
}

TEST_F(CloseWindowTest, AnUploadThatEndsWhileTheQuestionWaitsAnswersIt) {
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", V1);
    auto w = env.open_refreshed();
    env.flows.write_world("Alfa", MINE);
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    // The upload ends only once the question is on screen, however slow the machine.
    std::promise<void> asked_once;
    env.flows.server.faults().add("POST", "/api/v1/worlds/*/upload",
                                  devserver::Fault::held(asked_once.get_future().share()));
    w->upload();
    ASSERT_TRUE(test::spin_until(
        [&] { return w->runner().busy() && w->status_text().startsWith("Subiendo"); }));
    bool question_left = true;
    {
        ModalScript asked;
        asked
            .then(CLOSE_TITLE, ModalScript::NOTHING,
                  [&](QWidget* d) {
                      EXPECT_TRUE(test::view_of(d).labels.contains(
                          QStringLiteral("Se está subiendo o bajando un mundo. ¿Cerrar igual?")));
                      asked_once.set_value();
                  })
            .then("Subida", QStringLiteral("Aceptar"),
                  [&](QWidget*) { question_left = close_question_shown(*w); });
        w->close();
    }
    EXPECT_FALSE(question_left) << "the result opened over a question about a finished upload";
    EXPECT_TRUE(w->isVisible()) << "the upload's end answers the question as «Esperar»";
    ASSERT_TRUE(test::WindowEnv::idle(*w));
}

TEST_F(CloseWindowTest, ClosingAnywayDuringADownloadRemovesItsTemporaryFolder) {
    std::string big(2 * 1024 * 1024, '\0');
    std::uint32_t x = 4242;
    for (auto& c : big)  // incompressible, so the archive keeps its size
        c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    env.flows.add_world("Alfa", {{"db", big}});
    auto w = env.open_refreshed();
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                                  devserver::Fault::throttled(64 * 1024, 25ms));
    w->download();
    ASSERT_TRUE(test::spin_until([&] { return w->progress_fraction().value_or(0) > 0.05; }));
    ASSERT_EQ(temp_folders(env, "brm_dl_"), 1);
    ModalScript script;
    script.then(CLOSE_TITLE, QStringLiteral("Cerrar igual"));
    w->close();
    EXPECT_FALSE(w->isVisible());
    // The program ends here without waiting for the worker: nothing may be left for it.
    EXPECT_EQ(temp_folders(env, "brm_dl_"), 0);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
}

}  // namespace
}  // namespace brm::ui
