// The saved game: what a restart restores, what a bad file does, and that a save cut off at any
// moment leaves a readable file.
#include "scripts/core/progress_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "engine/audio/audio_server.h"
#include "engine/io/user_data.h"
#include "services_fixture.h"

namespace fs = std::filesystem;
using lingxu::ProgressStore;

namespace {

// Plays short runs of the game's services against a save folder of its own and compares the live
// state with the JSON on disk. A run begins with start(), which reads the save, and ends when the
// tree is destroyed, which writes it; restart() does both. SetUp() points the user data at the
// folder but starts nothing, so a test can plant a save first. Pointers into a run, such as ge,
// are good only until its tree ends.
class ProgressStoreTest : public ServicesTest {
  protected:
    fs::path dir;
    void SetUp() override {
        ServicesTest::SetUp();
        dir = fs::temp_directory_path() / ("lingxu_progress_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        ASSERT_TRUE(lx::UserData::instance().set_root(dir.string()));
    }
    void TearDown() override {
        // The base class destroys the tree, and that writes a last save, so the folder is removed
        // only afterwards.
        ServicesTest::TearDown();
        fs::remove_all(dir);
    }
    // Ends the run (the tree's end saves) and starts the next one in the same folder.
    void restart() {
        tree.reset();
        toasts.clear();
        start();
    }
    ProgressStore* store() { return ProgressStore::instance(); }
    void write_save(const std::string& text) { std::ofstream(dir / ProgressStore::SAVE_FILE) << text; }
    std::string read_file(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST_F(ProgressStoreTest, MissingFileStartsANewGameAndTheEndOfTheRunSavesIt) {
    start();
    EXPECT_EQ(store()->start_state(), "new");
    EXPECT_EQ(ge->realm_index, 0);
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 45.0);
    ge->add_herb(3);
    // No frame has been processed, so the delayed write is still waiting and only the end of the
    // tree can put the herbs on disk: the 2 of a new game plus 3 make 5.
    restart();
    EXPECT_EQ(store()->start_state(), "restored");
    EXPECT_EQ(ge->herb_count, 5);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ProgressStoreTest, EconomyChangesAreWrittenAMomentLaterInOneWrite) {
    start();
    ge->add_herb(1);
    ge->add_beast_core(1);
    EXPECT_FALSE(fs::exists(dir / ProgressStore::SAVE_FILE));
    // The first frame brings the clock to 0.6 s and the second to 1.2 s, so the delay must end
    // between them. Both gains are in the file by then: 2 + 1 herbs, 1 + 1 beast cores.
    tree->process_frame(0.6);
    EXPECT_FALSE(fs::exists(dir / ProgressStore::SAVE_FILE));
    tree->process_frame(0.6);
    ASSERT_TRUE(fs::exists(dir / ProgressStore::SAVE_FILE));
    auto doc = nlohmann::json::parse(read_file(dir / ProgressStore::SAVE_FILE));
    EXPECT_EQ(doc["schema"], ProgressStore::SCHEMA_VERSION);
    EXPECT_EQ(doc["progress"]["herb_count"], 3);
    EXPECT_EQ(doc["progress"]["beast_core_count"], 2);
}

TEST_F(ProgressStoreTest, ABreakthroughIsSavedAtOnceAndRestoresTheRealmAndItsCeiling) {
    start();
    ge->cultivation_exp = ge->max_cultivation_exp;
    ge->complete_realm_breakthrough();
    // Written at once: a crash right after the tribulation keeps the realm.
    auto doc = nlohmann::json::parse(read_file(dir / ProgressStore::SAVE_FILE));
    EXPECT_EQ(doc["progress"]["realm_index"], 1);
    restart();
    EXPECT_EQ(ge->realm_index, 1);
    EXPECT_DOUBLE_EQ(ge->get_max_flight_altitude(), 230.0);
    EXPECT_DOUBLE_EQ(ge->max_cultivation_exp, 145.0);
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 0.0);
}

TEST_F(ProgressStoreTest, SettingsSurviveARestart) {
    start();
    gfx->apply_quality_tier(static_cast<int>(lingxu::QualityTier::SMOOTH));
    ge->is_first_person = true;
    restart();
    EXPECT_EQ(gfx->current_tier, static_cast<int>(lingxu::QualityTier::SMOOTH));
    ProgressStore::SavedPlace place;
    ASSERT_TRUE(store()->take_saved_place(place));
    EXPECT_TRUE(place.first_person);
    // Handed to the run's first player only.
    EXPECT_FALSE(store()->take_saved_place(place));
    // A tier the player picked stays out of the device's hands after a restart.
    gfx->apply_quality_tier(static_cast<int>(lingxu::QualityTier::HIGH));
    restart();
    EXPECT_EQ(gfx->current_tier, static_cast<int>(lingxu::QualityTier::HIGH));
    EXPECT_TRUE(gfx->tier_chosen_by_player);
}

TEST_F(ProgressStoreTest, AnUnreadableSaveIsSetAsideWithAToastAndANewGameStarts) {
    struct Case {
        const char* what;
        std::string text;
        const char* toast_start;
    };
    // The first text isn't JSON at all; the others parse and fail on their content: schema 2 is
    // above the supported 1, -4 herbs is below zero, realm 9 doesn't exist. A newer schema has a
    // message of its own.
    const Case cases[] = {
        {"torn JSON", "{\"schema\": 1, \"progress\": {\"realm_", "存档无法读取"},
        {"a newer schema", R"({"schema": 2, "progress": {}})", "存档来自更新的版本"},
        {"a negative count",
         R"({"schema": 1, "progress": {"realm_index": 0, "cultivation_exp": 1, "max_cultivation_exp": 100,
             "herb_count": -4, "beast_core_count": 0, "pill_count": 0}})",
         "存档无法读取"},
        {"a realm past the last",
         R"({"schema": 1, "progress": {"realm_index": 9, "cultivation_exp": 1, "max_cultivation_exp": 100,
             "herb_count": 0, "beast_core_count": 0, "pill_count": 0}})",
         "存档无法读取"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's run must end first, as its end writes a save that could otherwise
        // replace the next case's text. Emptying the folder then frees the number 1, so each case
        // can expect progress.bad-1.json.
        tree.reset();
        fs::remove_all(dir);
        ASSERT_TRUE(lx::UserData::instance().set_root(dir.string()));
        write_save(c.text);
        toasts.clear();
        start();
        EXPECT_EQ(store()->start_state(), "set_aside");
        EXPECT_EQ(ge->realm_index, 0);
        EXPECT_EQ(ge->herb_count, 2);
        // Kept under another name, byte for byte.
        EXPECT_FALSE(fs::exists(dir / ProgressStore::SAVE_FILE));
        EXPECT_EQ(read_file(dir / "progress.bad-1.json"), c.text);
        // Told on the first frame, when the HUD listens.
        EXPECT_TRUE(toasts.empty());
        tree->process_frame(1.0 / 60.0);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].text.rfind(c.toast_start, 0), 0u) << toasts[0].text;
        EXPECT_NE(toasts[0].text.find("progress.bad-1.json"), std::string::npos);
    }
}

TEST_F(ProgressStoreTest, ANewGameStartsFreshAndKeepsTheOldSaveAside) {
    start();
    ge->add_herb(10);
    restart();
    ASSERT_EQ(ge->herb_count, 12);
    const std::string old_save = read_file(dir / ProgressStore::SAVE_FILE);
    tree.reset();
    settings.new_game = true;
    // The old pointer dangles once the tree is gone; start() sets it again.
    ge = nullptr;
    start();
    EXPECT_EQ(store()->start_state(), "fresh");
    EXPECT_EQ(ge->herb_count, 2);
    EXPECT_EQ(read_file(dir / ProgressStore::SAVE_FILE), old_save);  // untouched until a save
    // The fresh run's first save comes here, with the tree's end; only now is the old file set
    // aside and a new one put in its place.
    tree.reset();
    EXPECT_EQ(read_file(dir / "progress.before-new-game-1.json"), old_save);
    auto doc = nlohmann::json::parse(read_file(dir / ProgressStore::SAVE_FILE));
    EXPECT_EQ(doc["progress"]["herb_count"], 2);
}

TEST_F(ProgressStoreTest, MenuSettingsSurviveARestartAndReachTheMixer) {
    start();
    // A copy, so edits reach the store and the mixer only through set_settings().
    ProgressStore::Settings s = store()->settings();
    EXPECT_FLOAT_EQ(s.volumes[0], 1.0f);  // the mixer's defaults to begin with
    // Slot 0 is the master volume and the buses follow, so slot n holds bus n - 1: slot 1 is
    // Music, slot 4 is Ui.
    EXPECT_FLOAT_EQ(s.volumes[1], lx::AudioMixSettings{}.bus_volume[0]);
    s.volumes = {0.5f, 0.2f, 0.3f, 0.4f, 0.6f};
    s.look_sensitivity = 1.75;
    s.invert_y = true;
    s.show_fps = false;
    store()->set_settings(s);
    EXPECT_FLOAT_EQ(lx::AudioServer::get().mix().master, 0.5f);
    EXPECT_FLOAT_EQ(lx::AudioServer::get().bus_volume(lx::AudioBus::Music), 0.2f);
    EXPECT_FLOAT_EQ(lx::AudioServer::get().bus_volume(lx::AudioBus::Ui), 0.6f);
    // The mixer outlives the run: set back to defaults, the restart must bring the settings again.
    lx::AudioServer::get().set_bus_volume(lx::AudioBus::Music, 0.9f);
    restart();
    const ProgressStore::Settings& r = store()->settings();
    EXPECT_FLOAT_EQ(r.volumes[2], 0.3f);
    EXPECT_DOUBLE_EQ(r.look_sensitivity, 1.75);
    EXPECT_TRUE(r.invert_y);
    EXPECT_FALSE(r.show_fps);
    EXPECT_FLOAT_EQ(lx::AudioServer::get().bus_volume(lx::AudioBus::Music), 0.2f);

    // Out-of-range values are clamped when set, and an odd saved value keeps its default.
    s.volumes[1] = 7.0f;
    s.look_sensitivity = -3.0;
    store()->set_settings(s);
    EXPECT_FLOAT_EQ(store()->settings().volumes[1], 1.0f);
    EXPECT_DOUBLE_EQ(store()->settings().look_sensitivity, ProgressStore::SENSITIVITY_MIN);
    // The file is edited only after the run has ended, because the save at its end would overwrite
    // the change.
    tree.reset();
    auto doc = nlohmann::json::parse(read_file(dir / ProgressStore::SAVE_FILE));
    doc["settings"]["look_sensitivity"] = "fast";
    // Loading treats a bad number differently from setting one: 7.0 was clamped to 1.0 above,
    // while 4.0 here gives the bus its default. A bad field falls back alone, so the save still
    // counts as restored and the master volume keeps 0.5.
    doc["settings"]["volumes"]["music"] = 4.0;
    write_save(doc.dump());
    start();
    EXPECT_EQ(store()->start_state(), "restored");
    EXPECT_DOUBLE_EQ(store()->settings().look_sensitivity, 1.0);
    EXPECT_FLOAT_EQ(store()->settings().volumes[1], lx::AudioMixSettings{}.bus_volume[0]);
    EXPECT_FLOAT_EQ(store()->settings().volumes[0], 0.5f);
    // A new game's run hears the defaults again, not the last run's mix.
    tree.reset();
    // Without a save there are no stored volumes, yet the mixer still holds the master volume of
    // 0.5, so the new run itself must put 1.0 back.
    fs::remove_all(dir);
    ASSERT_TRUE(lx::UserData::instance().set_root(dir.string()));
    start();
    EXPECT_FLOAT_EQ(lx::AudioServer::get().mix().master, 1.0f);
}

TEST_F(ProgressStoreTest, TheMenusNewGameSetsTheSaveAsideAndStartsFromTheBeginning) {
    start();
    ge->add_herb(10);
    ge->cultivation_exp = ge->max_cultivation_exp;
    ge->complete_realm_breakthrough();
    ASSERT_EQ(ge->realm_index, 1);
    const std::string old_save = read_file(dir / ProgressStore::SAVE_FILE);
    // Works within the running tree: the same ge goes back to its starting values, and the old
    // file is set aside during the call rather than at the next save.
    store()->start_new_game();
    EXPECT_EQ(ge->realm_index, 0);
    EXPECT_EQ(ge->herb_count, 2);
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 45.0);
    EXPECT_DOUBLE_EQ(ge->max_cultivation_exp, 100.0);
    EXPECT_EQ(read_file(dir / "progress.before-new-game-1.json"), old_save);
    ASSERT_FALSE(toasts.empty());
    EXPECT_NE(toasts.back().text.find("progress.before-new-game-1.json"), std::string::npos);
    restart();
    EXPECT_EQ(ge->realm_index, 0);
    EXPECT_EQ(ge->herb_count, 2);
}

// A child saves two different states over and over; the parent kills it at random moments. The file
// it leaves is always one of the two, whole.
TEST_F(ProgressStoreTest, ASaveKilledMidWriteLeavesTheOldOrTheNewStateNeverABrokenOne) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> wait_us(200, 6000);
    for (int round = 0; round < 25; ++round) {
        // The parent holds no tree here, so the child is the only writer. It inherits dir and the
        // user data root from SetUp(), so both processes use the same folder although their ids
        // differ.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            start();
            // Only the kill ends this loop, so the child never reaches TearDown(), which would
            // remove the folder the parent is about to read. The count is set before each save,
            // 222 first and then 111, so the starting 2 never gets into the file.
            for (int i = 0;; ++i) {
                ge->herb_count = (i % 2) ? 111 : 222;
                store()->save_now();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
        ::kill(child, SIGKILL);
        // Waiting until the child is gone makes sure it can't write to the file while the parent
        // reads it.
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!fs::exists(dir / ProgressStore::SAVE_FILE)) continue;  // killed before the first save
        const auto doc = nlohmann::json::parse(read_file(dir / ProgressStore::SAVE_FILE), nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << "round " << round;
        const int herbs = doc["progress"]["herb_count"].get<int>();
        EXPECT_TRUE(herbs == 111 || herbs == 222) << herbs;
        start();
        EXPECT_EQ(store()->start_state(), "restored");
        EXPECT_EQ(ge->herb_count, herbs);
        tree.reset();
    }
}
