// Golden images: text scenes executed headless, read back and compared with
// pictures that were checked by eye when they were made. Each driver has its
// own pictures, because the software and OpenGL renderers rasterise edges and
// rotated copies slightly differently.
//
// MLK_UPDATE_GOLDENS=1 writes the pictures this build draws into the source
// tree instead of comparing; look at every changed one before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/render/render_fixture.h"

using namespace mlk_test;

namespace {

// Channel differences up to this count as equal; a few pixels may differ more
// (edge coverage of rotated copies and glyphs).
constexpr int kTolerance = 16;
constexpr double kMaxDifferingShare = 0.002;

std::string scene_path(const std::string &name) { return std::string(MLK_SOURCE_DIR) + "/tests/render/scenes/" + name + ".scene"; }

std::string golden_path(const std::string &driver, const std::string &name) {
    return std::string(MLK_SOURCE_DIR) + "/tests/render/golden/" + driver + "/" + name + ".png";
}

bool updating() {
    const char *v = std::getenv("MLK_UPDATE_GOLDENS");
    return v && *v && std::string(v) != "0";
}

void expect_matches_golden(const Image &actual, const std::string &driver, const std::string &name) {
    const std::string path = golden_path(driver, name);
    if (updating()) {
        ASSERT_TRUE(write_png(path, actual)) << path;
        return;
    }
    const Image golden = read_png(path);
    ASSERT_GT(golden.width, 0) << "no golden picture " << path << " (run with MLK_UPDATE_GOLDENS=1 and check it by eye)";
    ASSERT_EQ(golden.width, actual.width);
    ASSERT_EQ(golden.height, actual.height);
    const size_t differing = count_differences(golden, actual, kTolerance);
    const size_t allowed = static_cast<size_t>(kMaxDifferingShare * actual.width * actual.height);
    if (differing > allowed) {
        const std::string out = std::string(::testing::TempDir()) + "/" + driver + "_" + name + "_actual.png";
        write_png(out, actual);
        ADD_FAILURE() << differing << " pixels differ from " << path << " (at most " << allowed
                      << " may); this build's picture is in " << out;
    }
}

std::string case_name(const std::string &driver, const std::string &name) { return driver + "_" + name; }

std::vector<std::tuple<std::string, std::string>> golden_cases() {
    static const char *const names[] = {"solids",        "borders",          "lines",         "sprites",
                                        "blend_modes",   "rotation",         "source_tile",   "render_target",
                                        "labels",        "missing_sprite",   "no_grid",       "centered_origin",
                                        "pixel_array",   "accumulating_target", "letterbox"};
    std::vector<std::tuple<std::string, std::string>> out;
    for (const auto &driver : render_drivers()) {
        for (const char *n : names) out.emplace_back(driver, n);
    }
    return out;
}

RenderOptions options_for(const std::string &driver, const std::string &name) {
    RenderOptions o;
    o.driver = driver;
    if (name == "letterbox") {
        // The offscreen driver cannot resize its drawing surface, so there the
        // bars come from the hd scale's quantisation (0.75 of 1024x576) alone.
        o.hd = true;
        if (driver == "dummy") {
            o.window_w = 800;
            o.window_h = 600;
        }
    }
    return o;
}

class Golden : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(Golden, SceneMatchesItsPicture) {
    const auto &[driver, name] = GetParam();
    RenderHarness h(options_for(driver, name));
    ASSERT_TRUE(h.ok());
    h.render_scene(read_file(scene_path(name)));
    expect_matches_golden(h.read_window(), driver, name);
}

INSTANTIATE_TEST_SUITE_P(Render, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const auto &info) { return case_name(std::get<0>(info.param), std::get<1>(info.param)); });

class GoldenScreenshot : public ::testing::TestWithParam<std::string> {};

// The screenshot is written as PNG and decoded again; the keyed copy turns
// black (within the tolerance) transparent and leaves everything else opaque.
TEST_P(GoldenScreenshot, WritesThePicture) {
    const std::string driver = GetParam();
    RenderHarness h(options_for(driver, "screenshot"));
    ASSERT_TRUE(h.ok());
    h.render_scene(read_file(scene_path("screenshot")));
    const Image shot = read_png(h.game() / "shots/quarter.png");
    ASSERT_GT(shot.width, 0) << "no screenshot written";
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 360);
    expect_matches_golden(shot, driver, "screenshot");
    for (size_t i = 3; i < shot.rgba.size(); i += 4) {
        ASSERT_EQ(shot.rgba[i], 255) << "an unkeyed screenshot is opaque";
    }
    const Image keyed = read_png(h.game() / "shots/keyed.png");
    ASSERT_EQ(keyed.width, 640);
    // Top-left of the quarter is background black: keyed out. The red solid stays.
    EXPECT_EQ(keyed.at(10, 10, 3), 0);
    EXPECT_EQ(keyed.at(10, 350, 0), 255);
    EXPECT_EQ(keyed.at(10, 350, 3), 255);

    // Drawn again from the retained scene, the screenshot is not taken again.
    std::remove((h.game() / "shots/quarter.png").c_str());
    h.render_again();
    EXPECT_FALSE(h.game().exists("shots/quarter.png"));
}

INSTANTIATE_TEST_SUITE_P(Render, GoldenScreenshot, ::testing::ValuesIn(render_drivers()),
                         [](const auto &info) { return info.param; });

}  // namespace
